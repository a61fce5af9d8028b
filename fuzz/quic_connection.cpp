// Input: what happens to each datagram between a real client and server, whose random ids and keys no input could
// guess: a byte with its fate, a 16-bit offset and a piece to write there.
#include "fuzz/input.h"
#include "wire/quic/protocol/engine.h"

namespace {

using namespace wov_quic::details;

// Bits of one byte, which combine: 5 loses the changed copy but delivers the original, 6 delivers
// the cut copy and then the original. A byte of 0, which an input that has run out gives, delivers
// the datagram as it was written.
enum fate : std::uint8_t { lost = 1, cut_after_piece = 2, also_unchanged = 4, late = 8 };

const wov_quic::alpn_list protocols{"fuzz"};

struct ignored_stream final : stream_observer {
    void on_data(fuzz::byte_view) override {}
    void on_ended() override {}
};

struct party final : engine::observer {
    void on_connected(const std::string&) override { connected = true; }
    std::shared_ptr<stream_observer> on_stream() override { return std::make_shared<ignored_stream>(); }
    void on_id_issued(fuzz::byte_view) override {}
    void on_id_retired(fuzz::byte_view) override {}

    // The server's engine is made from the first datagram that ngtcp2_accept takes, and then
    // receives that same datagram; the client's engine exists beforehand. The buffer grows by
    // tag_size bytes, which stay outside the span that the engine gets.
    void receive(fuzz::bytes datagram, ngtcp2_tstamp now) {
        const std::size_t size = datagram.size();
        if (size == 0) return;
        datagram.resize(size + tag_size);
        if (ngtcp2_pkt_hd header; !protocol && ngtcp2_accept(&header, datagram.data(), size) == 0)
            protocol.emplace(protocols, false, route, &header, *this, share, now);
        if (protocol) protocol->receive({datagram.data(), size}, route, now);
    }

    /// Once connected, starts a stream in every round, so that there are always packets to tamper with.
    void talk() {
        static const fuzz::bytes text(100);
        if (!connected || protocol->closed_reason()) return;
        const auto stream = std::make_shared<ignored_stream>();
        const fuzz::byte_view block = text;
        protocol->streams().open(stream);
        protocol->streams().send(*stream, std::make_shared<send_request>(std::span(&block, 1), [](bool) {}));
    }

    wov_quic::path route;
    bool connected = false;
    memory::budget_share share{memory::address_share_bytes, memory::own_room};  // outlives the engine
    std::optional<engine> protocol;
};

void tamper(fuzz::bytes datagram, party& to, fuzz::input& input, ngtcp2_tstamp& now) {
    const auto fates = input.number<std::uint8_t>();
    // The remainder by size + 1 allows an offset right at the end, so a piece can also be
    // appended: 10 bytes at offset 1200 of a 1200-byte datagram make 1210.
    const std::size_t offset = input.number<std::uint16_t>() % (datagram.size() + 1);
    const fuzz::bytes piece = input.piece();

    fuzz::bytes changed = datagram;
    // This both shortens and lengthens, and comes before the copy, which needs the room. A 20-byte
    // piece at offset 100 with cut_after_piece leaves 120 bytes.
    if ((fates & cut_after_piece) || offset + piece.size() > changed.size()) changed.resize(offset + piece.size());
    std::ranges::copy(piece, changed.begin() + offset);
    // Both sides share this clock, so the delay also holds for all later packets, even when this
    // copy is lost.
    if (fates & late) now += NGTCP2_SECONDS;
    if (!(fates & lost)) to.receive(std::move(changed), now);
    if (fates & also_unchanged) to.receive(std::move(datagram), now);
}

// One side's turn: due timers run first, then new data is queued, then datagrams are written until
// the engine gives 0. A server that has accepted nothing yet has no engine, and its turn ends
// without moving the clock.
void carry(party& from, party& to, fuzz::input& input, ngtcp2_tstamp& now) {
    if (!from.protocol) return;
    from.protocol->handle_expiry(now);
    from.talk();
    std::array<std::uint8_t, engine::longest_datagram> out;
    while (const std::size_t size = from.protocol->write(out, now))
        tamper({out.data(), out.data() + size}, to, input, now);
    now += 20 * NGTCP2_MILLISECONDS;
}

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr int rounds = 12;
    ngtcp2_tstamp now = NGTCP2_SECONDS;
    party client, server;
    client.route.local = client.route.remote = wov_quic::address_type(in_addr{htonl(INADDR_LOOPBACK)});
    client.route.remote.set_port(5960);
    server.route = {client.route.remote, client.route.local};
    client.protocol.emplace(protocols, false, client.route, nullptr, client, client.share, now);

    fuzz::input input({data, size});
    for (int round = 0; round < rounds; ++round) {
        carry(client, server, input, now);
        carry(server, client, input, now);
    }
    return 0;
}
