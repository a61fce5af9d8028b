#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/hosts.h"

namespace test {

/// A real avahi daemon with a D-Bus of its own, running when the constructor returns.
class avahi_daemon {
public:
    /// A process finds one bus only, at the standard path. It is `separate` for all daemons but one.
    enum class bus { of_this_process, separate };

    /// On the sandbox's own network, which is loopback only, for this process.
    avahi_daemon() : avahi_daemon(nullptr, bus::of_this_process) {}
    avahi_daemon(const host& machine, bus kind) : avahi_daemon(&machine, kind) {}

    /// D-Bus keeps running in between.
    void stop();
    void start();

    /// Starts a process on the daemon's host that talks to this daemon.
    child_process spawn(const std::vector<std::string>& command, environment variables = {}) const;

    /// Announces a source with avahi-publish until the process goes.
    child_process publish(const std::string& name, int port, const std::vector<std::string>& txt_items) const;

    /// What avahi-browse prints of the sources that it can resolve now, in its parsable form.
    std::string browse() const;

private:
    avahi_daemon(const host* machine, bus kind);
    std::vector<std::string> bus_command() const;

    const host* machine_;
    std::string directory_;
    std::string bus_address_;
    child_process bus_;
    std::unique_ptr<child_process> daemon_;
};

/// Two hosts with a daemon each. This process belongs to host a, so make its finders and senders inside `a.run`; start
/// those of host b with `avahi_b.spawn`.
struct two_avahi_hosts : two_hosts {
    using two_hosts::two_hosts;

    avahi_daemon avahi_a{a, avahi_daemon::bus::of_this_process};
    avahi_daemon avahi_b{b, avahi_daemon::bus::separate};
};

}  // namespace test
