#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>

#include "tests/support/fresh_process.h"
#include "tests/support/sandbox.h"

bool test::ran_in_fresh_process(environment variables) {
    constexpr const char* marker = "QEL_FRESH_PROCESS";
    if (std::getenv(marker)) return false;
    variables[marker] = "1";

    const testing::TestInfo& current = *testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::string> command = own_command();
    command.push_back(std::string("--gtest_filter=") + current.test_suite_name() + '.' + current.name());
    child_process child(command, variables);
    std::string output;
    // Its output comes when it ends, so it is read for as long as ctest lets any test run, and a verdict reached after
    // the usual patience keeps its reasons.
    constexpr std::chrono::minutes as_long_as_a_test_may_run{4};
    while (const auto line = child.read_line(as_long_as_a_test_may_run)) output += *line + '\n';
    EXPECT_EQ(child.wait(), 0) << output;
    return true;
}

int main(int argc, char** argv) {
    const bool only_lists = argc > 1 && std::string_view(argv[1]) == "--gtest_list_tests";
    if (!only_lists) test::enter_sandbox(argc, argv);
    if (const auto exit_code = test::role::run_if_asked(argc, argv)) return *exit_code;
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
