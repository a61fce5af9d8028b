#pragma once

#include <cstdio>
#include <string>

namespace bench {

enum class bound { at_least, at_most };

/// Prints a figure beside its target, as a row of the Markdown table that scripts/bench gathers.
inline void print_row(const std::string& name, double measured, bound kind, double target, const char* unit) {
    const bool is_met = kind == bound::at_least ? measured >= target : measured <= target;
    std::printf("| %s | %.*f %s | %s %g | ", name.c_str(), measured == 0 || measured >= 20 ? 0 : 2, measured, unit,
                kind == bound::at_least ? "at least" : "at most", target);
    if (target != 0) std::printf("%.2f ", measured / target);
    std::printf("| %s |\n", is_met ? "met" : "**missed**");
    std::fflush(stdout);
}

}  // namespace bench
