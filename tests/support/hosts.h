#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace test {

/// A machine of its own inside the sandbox: a network namespace, a host name and a temporary directory.
class host {
public:
    explicit host(const std::string& name);
    host(const host&) = delete;
    host& operator=(const host&) = delete;
    ~host();

    /// Calls `body` with this thread on the host. Sockets, threads and processes made there stay there. What the
    /// library keeps once per process stays on the host that first needed it; use `spawn` where that matters.
    template <class Body>
    auto run(Body&& body) const {
        const visit here(*this);
        return body();
    }

    /// Runs a shell command on the host, such as nft or tc. Throws when it fails.
    std::string shell(const std::string& command) const;

    /// Starts a process on the host, with the host's own TMPDIR.
    child_process spawn(const std::vector<std::string>& command, environment variables = {}) const;

    /// The path by which `ip` can name its network.
    std::string network_path() const;

private:
    /// Open handles of a network and a host-name namespace.
    struct place {
        int network = -1;
        int name = -1;

        static place current();
        void enter() const;
        void close() const;
    };

    class visit {
    public:
        explicit visit(const host& destination) { destination.place_.enter(); }
        visit(const visit&) = delete;
        visit& operator=(const visit&) = delete;
        ~visit();

    private:
        place home_ = place::current();
    };

    place place_;
    std::string temp_dir_;
};

/// The hosts "host-a" and "host-b", joined by veth pairs. Link n is ethN on both, with the addresses 10.77.n.1 and
/// 10.77.n.2 in a /24. Multicast is routed over link 0.
struct two_hosts {
    explicit two_hosts(int links = 1);

    static std::string address_a(int link = 0) { return "10.77." + std::to_string(link) + ".1"; }
    static std::string address_b(int link = 0) { return "10.77." + std::to_string(link) + ".2"; }

    host a{"host-a"};
    host b{"host-b"};
};

}  // namespace test
