/*
 * Restarts the program under the isolation command and gives tests their process-level helpers for
 * commands, files, temporary directories and leak counts. `command_for` puts the emulator in front
 * where there is one, and the restart uses the same form through `own_command`.
 */
#include "tests/support/sandbox.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace test {
namespace {

std::size_t entries_in(const char* directory) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(directory), {}));
}

}  // namespace

void enter_sandbox(int argc, char** argv) {
    // Without this check, each restarted process would restart itself again.
    if (std::getenv("QEL_ISOLATED")) return;
    std::vector<std::string> self = own_command();
    std::vector<char*> arguments{const_cast<char*>(QEL_ISOLATE)};
    for (std::string& word : self) arguments.push_back(word.data());
    // The range includes the null after the last argument, which `execv` needs as its end mark.
    // With argc 3 it copies argv[1], argv[2] and that null.
    arguments.insert(arguments.end(), argv + 1, argv + argc + 1);
    ::execv(QEL_ISOLATE, arguments.data());
    throw std::system_error(errno, std::generic_category(), QEL_ISOLATE);
}

bool is_emulated() { return !std::string_view(QEL_EMULATOR).empty(); }

bool checks_virtual_calls() {
    const std::string_view sanitizers = QEL_SANITIZE;
    // "vptr" is part of "undefined", so either name turns the check on.
    return sanitizers.find("undefined") != sanitizers.npos || sanitizers.find("vptr") != sanitizers.npos;
}

std::vector<std::string> command_for(const std::string& program) {
    if (is_emulated()) return {QEL_EMULATOR, program};
    return {program};
}

std::vector<std::string> own_command() { return command_for(std::filesystem::read_symlink("/proc/self/exe")); }

std::string make_temp_dir() {
    std::string path = "/run/test-XXXXXX";
    // `mkdtemp` writes the chosen name over the six X's, so `path` then names the new directory.
    if (!::mkdtemp(path.data())) throw std::system_error(errno, std::generic_category(), path);
    return path + '/';
}

std::string read_file(const std::string& path) {
    std::ostringstream content;
    content << std::ifstream(path, std::ios::binary).rdbuf();
    return content.str();
}

void write_file(const std::string& path, std::string_view content) { std::ofstream(path, std::ios::binary) << content; }

std::size_t thread_count() { return entries_in("/proc/self/task"); }

// The listing opens a descriptor of its own, which is counted too: with 0, 1 and 2 open the result
// is 4. Compare two counts rather than reading one alone.
std::size_t descriptor_count() { return entries_in("/proc/self/fd"); }

}  // namespace test
