#pragma once

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>

namespace test {

/// Runs `check` once for each compiled Highway target that this processor has, with run-time dispatch held to it.
/// No other thread may be inside dispatched code between two runs. The test links PkgConfig::highway.
template <class Check>
void for_each_vector_target(Check&& check) {
    // Debian's Highway for 32-bit ARM does not report NEON, although that is the one target compiled and run there.
    const std::int64_t targets = (hwy::SupportedTargets() & HWY_TARGETS) | HWY_STATIC_TARGET;
    for (std::int64_t left = targets; left != 0; left &= left - 1) {
        const std::int64_t target = left & -left;
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        check();
    }
    hwy::SetSupportedTargetsForTest(0);
}

}  // namespace test
