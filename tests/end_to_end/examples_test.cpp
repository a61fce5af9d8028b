#include <gmock/gmock.h>

#include <cstdlib>
#include <sstream>

#include "tests/support/avahi_daemon.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait.h"

extern "C" const char* __tsan_default_suppressions();

namespace {

using namespace test;
using namespace testing;

void expect_demo(const char* way_of_finding) {
    const std::string path = make_temp_dir() + "picture.bmp";
    EXPECT_THAT(shell("'" QEL_RUN_TOGETHER "' '" QEL_EXAMPLES "' " + path),
                AllOf(HasSubstr(way_of_finding), ContainsRegex("Video frames: [1-9][0-9]* received"),
                      ContainsRegex("Audio frames: [1-9][0-9]* received"), EndsWith(path + '\n')));

    // The middles of the eight bars as another program reads the file, as red, green and blue that are on or off.
    std::istringstream samples(
        shell("ffmpeg -v error -i " + path +
              " -vf crop=1280:1:0:100,scale=8:1:flags=neighbor -f rawvideo -pix_fmt rgb24 - | od -An -v -tu1"));
    // The margin allows for the conversion to RGB, whose blue is 7 % low.
    std::string bars;
    for (int level = 0; samples >> level;) bars += level < 16 ? '0' : std::abs(level - 191) < 16 ? '1' : '?';
    EXPECT_EQ(bars, "111110011010101100001000");
}

TEST(demo, runs_without_avahi) { expect_demo("found by asking this machine"); }

TEST(demo, runs_with_avahi) {
    // The examples are programs of their own, and need what avahi_daemon.cpp tells the thread sanitizer of libdbus.
    const std::string suppressions = make_temp_dir() + "suppressions";
    write_file(suppressions, __tsan_default_suppressions());
    ::setenv("TSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), true);

    const avahi_daemon daemon;
    expect_demo("found by mDNS");
}

TEST(receive_source, goes_to_a_url_without_discovery) {
    child_process sender({QEL_EXAMPLES "/send_pattern", "By address", "60"});
    const std::string announcement = sender.read_line().value_or(""), prefix = "Sending as ";
    ASSERT_THAT(announcement, StartsWith(prefix));
    const std::string listed_at = announcement.substr(prefix.size()) + " at ";

    std::string sources;
    ASSERT_TRUE(eventually([&] {
        sources = shell("env qel.networks.ips=127.0.0.1 " QEL_EXAMPLES "/list_sources 1 2>/dev/null || true");
        return sources.find(listed_at) != std::string::npos;
    })) << sources;
    const std::size_t url = sources.find(listed_at) + listed_at.size();

    // Without the machine to ask, the receiver has only the address to go by.
    const std::string path = make_temp_dir() + "picture.bmp";
    EXPECT_THAT(
        shell(QEL_EXAMPLES "/receive_source " + sources.substr(url, sources.find('\n', url) - url) + " " + path + " 1"),
        ContainsRegex("Video frames: [1-9][0-9]* received"));
}

TEST(list_sources, says_where_to_look_when_it_finds_nothing) {
    const std::string hint = "\"When no source is found\" in QELlib's README";
    EXPECT_THAT(shell(QEL_EXAMPLES "/list_sources 1 2>&1 || true"), HasSubstr(hint));
    EXPECT_THAT(read_file(QEL_README), HasSubstr("\n## When no source is found\n"));
}

}  // namespace
