/*
 * Builds machines out of Linux namespaces and moves the calling thread between them. A host keeps
 * its namespaces open through two descriptors. Work on it runs under a visit, which remembers
 * where the thread was, enters the host and goes back at the end of the scope. Shell commands and
 * child processes started meanwhile inherit the thread's namespaces.
 */
#include "tests/support/hosts.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <system_error>

#include "tests/support/sandbox.h"
#include "tests/support/wait.h"

namespace test {
namespace {

int checked(int result, const char* what) {
    if (result < 0) throw std::system_error(errno, std::generic_category(), what);
    return result;
}

}  // namespace

host::place host::place::current() {
    // `/proc/self` would show the namespaces of the main thread, even when another thread has
    // moved.
    return {checked(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC), "network namespace"),
            checked(::open("/proc/thread-self/ns/uts", O_RDONLY | O_CLOEXEC), "host-name namespace")};
}

void host::place::enter() const {
    checked(::setns(network, CLONE_NEWNET), "setns");
    checked(::setns(name, CLONE_NEWUTS), "setns");
}

void host::place::close() const {
    ::close(network);
    ::close(name);
}

host::visit::~visit() {
    // Destructors are noexcept, so a throw from `enter` ends the process instead of letting the
    // test go on in the wrong namespaces.
    home_.enter();
    home_.close();
}

host::host(const std::string& name) : temp_dir_(make_temp_dir()) {
    const place home = place::current();
    checked(::unshare(CLONE_NEWNET | CLONE_NEWUTS), "unshare");
    checked(::sethostname(name.data(), name.size()), "sethostname");
    // These descriptors keep both namespaces alive once the thread has gone home.
    place_ = place::current();
    home.enter();
    home.close();
    shell("ip link set lo up");
}

host::~host() { place_.close(); }

std::string host::shell(const std::string& command) const {
    return run([&] { return test::shell(command); });
}

child_process host::spawn(const std::vector<std::string>& command, environment variables) const {
    // A TMPDIR that the caller passes wins, since `try_emplace` leaves an existing key alone.
    variables.try_emplace("TMPDIR", temp_dir_);
    return run([&] { return child_process(command, variables); });
}

std::string host::network_path() const {
    // Names the process by its id because `ip` opens the path itself, and there `/proc/self` would
    // mean `ip`.
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(place_.network);
}

two_hosts::two_hosts(int links) {
    for (int link = 0; link < links; ++link) {
        const std::string device = "eth" + std::to_string(link);
        a.shell("ip link add " + device + " type veth peer name " + device + " netns " + b.network_path());
        a.shell("ip address add " + address_a(link) + "/24 dev " + device + "; ip link set " + device + " up");
        b.shell("ip address add " + address_b(link) + "/24 dev " + device + "; ip link set " + device + " up");
    }
    for (const host* side : {&a, &b}) {
        side->shell("ip route add 224.0.0.0/4 dev eth0");
        // A link drops packets until the kernel has noticed its carrier.
        if (!eventually([&] { return side->shell("ip -brief link").find("DOWN") == std::string::npos; }))
            throw std::runtime_error("the links between the hosts did not come up");
    }
}

}  // namespace test
