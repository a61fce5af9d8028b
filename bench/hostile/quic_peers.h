#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "wire/quic/io/udp_socket.h"
#include "wire/quic/protocol/engine.h"

// QUIC clients of an attacker's: they complete the library's handshake with the library's own protocol code, and then
// do as the case says. They belong to the thread that made them, and every wait ends by itself.
namespace hostile {

/// One connection to a QUIC port. It follows the protocol until `take_over`, and writes its own packets after that.
class quic_peer final : wov_quic::details::engine::observer {
public:
    /// From `local`, by default whichever address the system chooses.
    explicit quic_peer(const wov_quic::address_type& remote, const wov_quic::address_type& local = {});

    /// Reads what has come and sends what is due, as the protocol says until `take_over` and by hand after it.
    void advance(wov_quic::details::receive_buffers& room);

    bool is_connected() const { return is_connected_; }
    /// Refused, ended by the port, or gone silent during its handshake.
    bool has_ended() const;

    /// From now on its packets are made by hand: only acknowledgements of what it hears, and what it is told to write.
    /// False before it has written a packet of the connection's own.
    bool take_over();

    /// Writes a part of a stream of its own, with its data at `offset`, in the next packet made by hand.
    void write_stream(std::uint64_t id, std::uint64_t offset, std::span<const std::uint8_t> data);
    /// Sends what has been written, and acknowledges what has come, in packets of at most `datagram_size` bytes.
    void flush();

    /// Ends the connection as a peer that is done does.
    void leave();

private:
    static constexpr std::size_t datagram_size = 1200;

    void on_connected(const std::string&) override { is_connected_ = true; }
    std::shared_ptr<wov_quic::details::stream_observer> on_stream() override { return nullptr; }
    void on_id_issued(wov_quic::byte_view) override {}
    void on_id_retired(wov_quic::byte_view) override {}

    void hear(std::span<std::uint8_t> datagram);
    void add_frame(const wov_quic::bytes& frame);
    void send_packet();
    wov_quic::bytes acknowledgement() const;

    wov_quic::details::udp_socket socket_;
    wov_quic::details::memory::budget_share share_{wov_quic::details::receive_window::most_bytes,
                                                   wov_quic::details::memory::own_room};  // outlives the engine
    wov_quic::details::engine engine_;
    bool is_connected_ = false;
    bool is_taken_over_ = false;
    bool was_reset_ = false;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    wov_quic::bytes header_;  // of the packets that it makes: the first byte and the port's connection id
    std::uint32_t next_number_ = 1'000'000;  // well past those that the protocol used
    std::set<std::uint64_t> heard_;          // the latest numbers of the port's packets
    wov_quic::bytes packet_;                 // frames not yet sent
};

/// The first datagram of a new client, with an id of its own each time: a handshake that nobody completes.
wov_quic::bytes fresh_client_initial(const wov_quic::address_type& remote);

/// A UDP datagram from any address and port, as an attacker who lies about where it comes from sends it.
class forged_source {
public:
    forged_source();
    void send(const std::string& from, std::uint16_t from_port, const std::string& to, std::uint16_t to_port,
              wov_quic::byte_view payload) const;

private:
    lib::descriptor socket_;
};

}  // namespace hostile
