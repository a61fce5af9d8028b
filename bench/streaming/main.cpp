// Measures and stresses libqel.so through QELlib.h alone, with every end in a process of its own. scripts/bench and
// scripts/soak run it.
#include <iostream>

#include "bench/streaming/modes.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

int main(int argc, char** argv) {
    test::enter_sandbox(argc, argv);
    if (const auto exit_code = test::role::run_if_asked(argc, argv)) return *exit_code;

    const auto argument = [&](int index) { return std::string_view(index < argc ? argv[index] : ""); };
    const std::string_view mode = argument(1);
    if (mode == "soak" || mode == "short-soak") return bench::soak(argument(2), argument(3), mode != "soak") ? 0 : 1;
    if (mode != "speed") {
        std::cerr << "usage: " << argv[0] << " speed [CASE] | soak TRANSPORT [FAULT] | short-soak TRANSPORT [FAULT]\n";
        return 2;
    }
    bench::measure_speed(argument(2));
}
