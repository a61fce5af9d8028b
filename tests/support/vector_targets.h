#pragma once

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>

namespace test {

/// Runs `check` once for each compiled Highway target that this processor has, with run-time dispatch held to it.
/// No other thread may be inside dispatched code between two runs. The test links PkgConfig::highway.
template <class Check>
void for_each_vector_target(Check&& check) {
    for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        check();
    }
    hwy::SetSupportedTargetsForTest(0);
}

}  // namespace test
