#pragma once

#include "tests/support/child_process.h"

namespace test {

/// For tests of what the library reads once per process. Runs the current test again in a new process with these
/// variables, takes over its verdict and returns true; in that process it returns false.
///
///     if (test::ran_in_fresh_process({{"qel.log.enable", "true"}})) return;
[[nodiscard]] bool ran_in_fresh_process(environment variables = {});

}  // namespace test
