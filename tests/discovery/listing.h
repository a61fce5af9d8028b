#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/process.h"
#include "discovery/finder.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait.h"

namespace test {

/// Sources as "name at url".
using listing = std::vector<std::string>;

inline listing listing_of(const mdns::source_list& sources) {
    listing lines;
    for (const mdns::source_record& source : sources) lines.push_back(source.name + " at " + source.url_for_host());
    return lines;
}

/// Looks again only when the finder signals, as a host does, so a change without a signal fails.
inline testing::AssertionResult comes_to_list(mdns::finder& finder, const listing& expected) {
    while (finder.wait_changed(std::chrono::milliseconds(patience).count()))
        if (listing_of(finder.get_sources()) == expected) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "lists " << testing::PrintToString(listing_of(finder.get_sources()));
}

struct change_counter final : mdns::change_listener {
    void changed() override { ++count; }

    bool reaches(int expected) const {
        return eventually([&] { return count >= expected; }) && count == expected;
    }

    std::atomic<int> count = 0;
};

/// The log file of this process, as far as it has been written.
inline std::string own_log() { return read_file(lib::temp_dir() + "qel_log_" + std::to_string(::getpid()) + ".txt"); }

/// How often `piece` occurs in `text`.
inline std::ptrdiff_t occurrences(std::string_view text, std::string_view piece) {
    std::ptrdiff_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

/// An element nested far deeper than a stack could follow.
inline std::string deeply_nested(const std::string& root) {
    std::string text = '<' + root + '>';
    for (int level = 0; level < 200'000; ++level) text += "<a>";
    return text;
}

}  // namespace test
