#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The surroundings of a test or benchmark process.
namespace test {

/// Starts this program again under scripts/isolate, unless it runs there already.
void enter_sandbox(int argc, char** argv);

/// Whether this program runs under qemu.
bool is_emulated();

/// Whether virtual calls are checked as they run. The check reads memory through a pipe that it opens the first time
/// it meets a type, so a process without a free descriptor has its calls reported as wrong.
bool checks_virtual_calls();

/// The command that runs a program of this build: through the emulator where there is one.
std::vector<std::string> command_for(const std::string& program);

/// The command that runs this very program.
std::vector<std::string> own_command();

/// A new, empty directory inside the sandbox, with a slash at its end.
std::string make_temp_dir();

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view content);

/// For finding leaks.
std::size_t thread_count();
std::size_t descriptor_count();

}  // namespace test
