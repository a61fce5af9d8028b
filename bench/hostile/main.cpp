// Aims attacks from the network at a sender or a receiver of libqel.so that streams beside them, and measures what the
// victim holds. scripts/soak runs it.
#include <filesystem>
#include <iostream>

#include "bench/hostile/attacks.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace {

/// As much as a process can have on the 32-bit target.
constexpr std::uint64_t target_address_space = 3ULL << 30;

}  // namespace

int main(int argc, char** argv) {
    test::enter_sandbox(argc, argv);
    if (const auto exit_code = test::role::run_if_asked(argc, argv)) return *exit_code;

    const auto argument = [&](int index) { return std::string_view(index < argc ? argv[index] : ""); };
    const std::string_view mode = argument(1);
    if (mode != "soak" && mode != "short-soak") {
        std::cerr << "usage: " << argv[0] << " soak|short-soak [CASE] [VICTIM EMULATOR]\n"
                  << "  VICTIM is this program built for another machine, which EMULATOR runs.\n";
        return 2;
    }
    hostile::form size;
    size.is_short = mode == "short-soak";
    size.build.program = std::filesystem::read_symlink("/proc/self/exe");
    size.build.address_space = target_address_space;
    if (argc > 4) {
        size.build.program = argument(3);
        size.build.emulator = argument(4);
    }
    return hostile::soak(argument(2), size) ? 0 : 1;
}
