#pragma once

#include "tests/support/hosts.h"

namespace test {

/// Two hosts with two adapters each, on which every adapter of one can reach every adapter of the other.
struct two_links : two_hosts {
    two_links() : two_hosts(2) {
        for (const host* side : {&a, &b})
            side->shell("for filter in /proc/sys/net/ipv4/conf/*/rp_filter; do echo 0 >$filter; done");
    }
};

/// How many lines of a command's output on a host hold the text.
inline int count_lines(const host& on, const std::string& command, const std::string& text) {
    return std::stoi(on.shell(command + " | grep -c '" + text + "' || true"));
}

}  // namespace test
