/*
 * Plays the far end of a connection by hand, so that a test decides which bytes go out and how the
 * socket closes. `bound` and `connected` create a socket, `accept` takes a waiting connection, and
 * reads and writes then go straight to the kernel. Accepting and reading first poll with a time
 * limit, so a peer that stays silent makes the test fail instead of hang.
 */
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>
#include <system_error>

#include "core/descriptor.h"
#include "tests/support/bytes.h"
#include "tests/support/wait.h"

namespace test {

/// A plain IPv4 socket that plays a transport's peer. What fails, or doesn't happen in time, throws.
class raw_socket {
public:
    struct address {
        std::string ip = "127.0.0.1";
        std::uint16_t port = 0;
    };

    /// A stream socket listens.
    static raw_socket bound(int type, const address& at) {
        // The object owns the socket before `bind` and `listen` run, so a throw from either closes
        // it.
        raw_socket made(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
        checked(::bind(made.handle(), native(at), sizeof(sockaddr_in)));
        if (type == SOCK_STREAM) checked(::listen(made.handle(), 16));
        return made;
    }

    static raw_socket connected(int type, const address& to) {
        raw_socket made(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
        checked(::connect(made.handle(), native(to), sizeof(sockaddr_in)));
        return made;
    }

    /// Also sets `last_peer`, as `read_datagram` does.
    raw_socket accept() {
        wait_readable();
        socklen_t size = sizeof peer_.in;
        return raw_socket(::accept4(handle(), peer_, &size, SOCK_CLOEXEC));
    }

    // MSG_NOSIGNAL turns a write to a closed connection into an exception; SIGPIPE would end the
    // test process.
    void write(const bytes& data) const { checked(::send(handle(), data.data(), data.size(), MSG_NOSIGNAL)); }

    void write_to(const address& to, const bytes& datagram) const {
        checked(::sendto(handle(), datagram.data(), datagram.size(), 0, native(to), sizeof(sockaddr_in)));
    }

    /// Fewer only at the end of the stream.
    bytes read(std::size_t count) const {
        bytes data(count);
        std::size_t filled = 0;
        // `got` starts at 1 just to enter the loop. Both 0 and an error end it, so a connection
        // that was reset reads like one that was closed, and the max keeps a -1 out of `filled`.
        for (ssize_t got = 1; filled < count && got > 0; filled += std::max<ssize_t>(got, 0)) {
            wait_readable();
            got = ::recv(handle(), &data[filled], count - filled, 0);
        }
        data.resize(filled);
        return data;
    }

    bytes read_datagram() {
        wait_readable();
        bytes data(2000);
        socklen_t size = sizeof peer_.in;
        data.resize(checked(::recvfrom(handle(), data.data(), data.size(), 0, peer_, &size)));
        return data;
    }

    address last_peer() const { return {::inet_ntoa(peer_.in.sin_addr), ntohs(peer_.in.sin_port)}; }

    /// Closes a connection with a reset.
    void abort() {
        // Lingering for zero seconds makes the close drop unsent data and send RST instead of FIN.
        const linger at_once{1, 0};
        checked(::setsockopt(handle(), SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once));
        socket_.reset();
    }

    int handle() const { return socket_.get(); }

private:
    struct native_address {
        sockaddr_in in{};
        operator sockaddr*() { return reinterpret_cast<sockaddr*>(&in); }
    };

    explicit raw_socket(int number) : socket_(checked(number)) {}

    static native_address native(const address& at) {
        return {{AF_INET, htons(at.port), {::inet_addr(at.ip.c_str())}, {}}};
    }

    template <class Result>
    static Result checked(Result result) {
        if (result < 0) throw std::system_error(errno, std::generic_category(), "raw socket");
        return result;
    }

    void wait_readable() const {
        pollfd readable{handle(), POLLIN, 0};
        // A timeout gives 0 and a failure -1. A hang-up counts as readable, so the end of a stream
        // gets through to `recv`.
        if (::poll(&readable, 1, std::chrono::milliseconds(patience).count()) != 1)
            throw std::runtime_error("nothing came on the raw socket");
    }

    lib::descriptor socket_;
    native_address peer_;
};

}  // namespace test
