#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "discovery/finder.h"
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

/// An element nested far deeper than a stack could follow.
inline std::string deeply_nested(const std::string& root) {
    std::string text = '<' + root + '>';
    for (int level = 0; level < 200'000; ++level) text += "<a>";
    return text;
}

}  // namespace test
