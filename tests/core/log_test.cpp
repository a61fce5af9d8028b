/*
 * Checks what the logger puts into its file, when it refuses or replaces that file, and how trace
 * lines reach a callback. The log's path contains the process id, so a test in a fresh process
 * gets a file of its own. Each logger test but the first needs logging_on and returns early when
 * ran_in_fresh_process yields true.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "core/config/lists.h"
#include "core/descriptor.h"
#include "core/log/logger.h"
#include "core/log/trace.h"
#include "core/process.h"
#include "core/threads/thread.h"
#include "tests/support/fresh_process.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait.h"

namespace {

using config::log_level;
using config::logger;
using testing::ElementsAre;
using testing::EndsWith;
using testing::MatchesRegex;

const test::environment logging_on{{"qel.log.enable", "true"}};

std::string log_path() { return lib::temp_dir() + "qel_log_" + std::to_string(::getpid()) + ".txt"; }
// The split keeps empty items, so a log whose last line is complete ends in an empty string, which
// the expectations below include.
std::vector<std::string> log_lines() { return config::split_on(test::read_file(log_path()), '\n'); }

TEST(logger, is_off_by_default) {
    EXPECT_FALSE(logger::get("N")->is_enabled(log_level::critical));
    EXPECT_NE(::access(log_path().c_str(), F_OK), 0);
}

TEST(logger, writes_one_line_for_each_message_at_or_above_its_level) {
    if (test::ran_in_fresh_process(logging_on)) return;
    {
        // The inner block drops the logger before the file is read; there is no waiting here, so
        // the lines must have arrived by then.
        bool existed = true;
        const auto log = logger::get("N", &existed);
        EXPECT_FALSE(existed);
        EXPECT_EQ(logger::get("N", &existed), log);
        EXPECT_TRUE(existed);
        log->write(log_level::warning, "hello %d", 7);
        log->write(log_level::debug, "too fine");
        // An empty message writes no line: the expected log goes straight from "hello 7" to
        // "ended".
        log->write(log_level::info, "%s", "");
        logger::get("other")->write(log_level::info, "ended\n");
        // Messages are cut at 8191 characters, and the line still gets its newline.
        log->write(log_level::error, "%s", std::string(10'000, 'x').c_str());
    }
    EXPECT_THAT(log_lines(),
                ElementsAre(MatchesRegex(R"(\[[-0-9]{10} [:0-9]{8}\.[0-9]{3}\] \[N\] \[warning\] hello 7)"),
                            EndsWith("[other] [info] ended"), EndsWith("[error] " + std::string(8191, 'x')), ""));
}

TEST(logger, loses_no_line_of_eight_threads_and_flushes_when_idle) {
    if (test::ran_in_fresh_process(logging_on)) return;
    // Holding one logger keeps the lines from being written out merely because the last logger
    // went away, so the count below can be reached only by flushing while idle.
    const auto keeps_the_file_open = logger::get("main");
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i] {
            // Three names for eight threads make several threads share a logger, and fetching it
            // for each message exercises the lookup as well. The wide number makes each line more
            // than 1000 characters long.
            for (int n = 0; n < 200; ++n) logger::get(std::to_string(i % 3))->write(log_level::info, "%1000d", n);
        });
    EXPECT_TRUE(test::eventually([] { return std::ranges::count(test::read_file(log_path()), '\n') == 8 * 200; }));
}

TEST(logger, does_not_follow_a_planted_link) {
    if (test::ran_in_fresh_process(logging_on)) return;
    const std::string target = test::make_temp_dir() + "target";
    // The target doesn't exist, so opening the log through the link would create it, which the
    // last check would notice.
    ASSERT_EQ(::symlink(target.c_str(), log_path().c_str()), 0);
    EXPECT_FALSE(logger::get("N")->is_enabled(log_level::critical));
    EXPECT_NE(::access(target.c_str(), F_OK), 0);
}

TEST(logger, writes_into_no_file_but_one_of_its_own) {
    if (test::ran_in_fresh_process(logging_on)) return;
    const std::string own_file = test::make_temp_dir() + "own";
    test::write_file(own_file, "own\n");
    const auto plant_theirs = [] {
        test::write_file(log_path(), "theirs\n");
        // Giving a file away takes the right to chown, so the test fails at the ASSERT_TRUE below
        // without it. Mode 0666 makes sure that write permission alone isn't what keeps the logger
        // out.
        return ::chown(log_path().c_str(), 12345, 12345) == 0 && ::chmod(log_path().c_str(), 0666) == 0;
    };
    // A second hard link has the right owner but a link count of 2, so ownership alone can't tell
    // it apart.
    const auto plant_link = [&] { return ::link(own_file.c_str(), log_path().c_str()) == 0; };
    for (const auto& plant : {std::function<bool()>(plant_theirs), std::function<bool()>(plant_link)}) {
        ASSERT_TRUE(plant());
        // Opened before logging, so the planted file can still be read once its name leads to
        // another one.
        const lib::descriptor planted(::open(log_path().c_str(), O_RDONLY | O_CLOEXEC));
        const std::string before = test::read_file(log_path());
        logger::get("N")->write(log_level::warning, "hello");

        struct stat status {};
        ASSERT_EQ(::stat(log_path().c_str(), &status), 0);
        // The path must now lead to a new file: owned by this process's user and with no other
        // name.
        EXPECT_EQ(std::tuple(status.st_uid, status.st_nlink), std::tuple(::geteuid(), nlink_t{1}));
        EXPECT_THAT(log_lines(), ElementsAre(EndsWith("[N] [warning] hello"), ""));
        // One byte more than the old content, so that anything appended makes pread return more
        // than expected.
        std::string kept(before.size() + 1, '\0');
        EXPECT_EQ(::pread(planted.get(), kept.data(), kept.size(), 0), std::ssize(before));
        // Frees the name for the next round, where link() would fail if it were taken.
        ASSERT_EQ(::unlink(log_path().c_str()), 0);
    }
}

TEST(trace, hands_over_lines_that_end_in_one_newline) {
    std::vector<std::string> lines;
    // The callback refers to the local lines, so it has to be removed before they go out of scope.
    lib::set_trace_callback([&](const char* line) { lines.emplace_back(line); });
    // Any run of line ends is reduced to a single newline.
    lib::trace("A", "%s\r\n\n", "text");
    // Linux allows 15 characters in a thread name and this has 20, so setting it fails, but the
    // full name is traced all the same.
    EXPECT_FALSE(lib::set_thread_name("a name of twenty chr"));
    lib::set_trace_callback(nullptr);
    lib::trace("A", "unheard");
    EXPECT_THAT(lines, ElementsAre("[A] text\n", "[THREAD] Name=a name of twenty chr\n"));
}

}  // namespace
