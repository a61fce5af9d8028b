/*
 * Tests names that one holder at a time can reserve, across processes, by means of files in the
 * temporary directory. A child process plays the other holder: it reserves a name, prints it and
 * waits, while the test tries the same name. Other tests cover default names, the length limit,
 * and what happens when the file or the directory cannot be used.
 */
#include "core/unique_name.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "core/process.h"
#include "tests/support/fresh_process.h"

namespace {

using strings::make_unique_send_name;
using strings::unique_name;

const config::configuration no_settings;

// The file name is appended directly to temp_dir, with no separator added. A symbolic link is
// followed, so one that points nowhere counts as missing.
bool exists(const std::string& file) { return ::access((lib::temp_dir() + file).c_str(), F_OK) == 0; }

const test::role name_holder("name_holder", [](const test::role::arguments& given) {
    const unique_name held = make_unique_send_name(no_settings, given[0].c_str());
    // Flushing matters here, because the parent reads this line before it goes on. The child then
    // blocks on its input and so keeps the name reserved.
    std::cout << held.name() << std::endl;
    std::cin.get();
    return 0;
});

TEST(unique_name, passes_to_another_process_when_its_holder_is_killed) {
    // The slash in the name becomes a space, so the reservation clashes with a later one for the
    // name written with a space.
    test::child_process holder(name_holder.command({"A/B"}));
    ASSERT_EQ(holder.read_line(), "A B");
    EXPECT_TRUE(exists("WOV_SEND_A B"));
    EXPECT_FALSE(make_unique_send_name(no_settings, "A B").is_reserved());

    holder.signal(SIGKILL);
    // Killing skips the destructors, so the name has to become free through the end of the process
    // itself. Waiting makes sure that it has ended.
    holder.wait();
    unique_name mine = make_unique_send_name(no_settings, "A B");
    EXPECT_TRUE(mine.is_reserved());

    // Neither a failed second attempt nor a move may drop the process's lock.
    EXPECT_FALSE(make_unique_send_name(no_settings, "A B").is_reserved());
    const unique_name moved = std::move(mine);
    // The moved-from object no longer owns the name, so releasing it must do nothing. The child
    // process below still gets an empty name.
    mine.release();
    EXPECT_EQ(test::child_process(name_holder.command({"A B"})).read_line(), "");
}

TEST(unique_name, numbers_default_names) {
    const unique_name first = strings::make_unique_recv_name(no_settings, nullptr, " A");
    EXPECT_EQ(first.name(), "core_test A");
    EXPECT_EQ(strings::make_unique_recv_name(no_settings, "", " A").name(), "core_test A 2");
    EXPECT_EQ(make_unique_send_name(no_settings, nullptr).name(), "core_test");
}

TEST(unique_name, limits_the_full_name_and_hashes_a_configured_machine) {
    const auto on_machine = [](const std::string& machine) {
        return config::configuration::from_json((R"({"qel.machinename": ")" + machine + "\"}").c_str());
    };
    // With a machine name of one character, 249 characters fit and 250 do not. The machine name
    // counts too, so a long one is refused even with a short name.
    EXPECT_TRUE(make_unique_send_name(on_machine("m"), std::string(249, 'n').c_str()).is_reserved());
    EXPECT_FALSE(make_unique_send_name(on_machine("m"), std::string(250, 'n').c_str()).is_reserved());
    EXPECT_FALSE(make_unique_send_name(on_machine(std::string(251, 'm')), "n").is_reserved());

    EXPECT_TRUE(make_unique_send_name(on_machine("1"), "23").is_reserved());
    EXPECT_TRUE(exists("WOV_SENDx456FC2181822C4DB"));
}

TEST(unique_name, refuses_planted_files_and_is_then_unique_within_the_process) {
    ASSERT_EQ(::symlink("elsewhere", (lib::temp_dir() + "WOV_SEND_link").c_str()), 0);
    ASSERT_EQ(::mkfifo((lib::temp_dir() + "WOV_SEND_fifo").c_str(), 0666), 0);
    for (const std::string name : {"link", "fifo"}) {
        // The link and the FIFO are not accepted as reservation files. The name is still granted,
        // but is then guarded only against a second use in this process.
        EXPECT_FALSE(unique_name::reserve_plain("WOV_SEND_" + name).flag());
        const unique_name held = make_unique_send_name(no_settings, name.c_str());
        EXPECT_EQ(held.name(), name);
        EXPECT_FALSE(make_unique_send_name(no_settings, name.c_str()).is_reserved());
    }
    // Following the link would have created its target.
    EXPECT_FALSE(exists("elsewhere"));
}

TEST(unique_name, draws_a_number_without_a_temporary_directory) {
    // The directory is set through the environment, so the check runs in a process started with
    // that value, and the parent returns here.
    if (test::ran_in_fresh_process({{"TMPDIR", "/run/missing"}})) return;
    EXPECT_THAT(make_unique_send_name(no_settings, nullptr).name(), testing::MatchesRegex("core_test [0-9]+"));
}

}  // namespace
