/*
 * Runs a client and a server engine against each other in memory, on a clock that the tests move.
 * A datagram goes from one engine's write through `link`, which may change or lose it, into the
 * other's receive. run_for repeats this in both directions and, when both sides are silent, jumps
 * to the next timer. What arrives is collected in recorded streams and the outcome of each send in
 * `results`. Tests that need a particular packet take it from an engine by hand, alter or hold it,
 * and give it to the other.
 */
#include "wire/quic/protocol/engine.h"

#include <gmock/gmock.h>

#include <random>

#include "tests/support/bytes.h"

namespace {

using namespace wov_quic::details;
using test::bytes;
using wov_quic::byte_view;

constexpr ngtcp2_duration millisecond = NGTCP2_MILLISECONDS, second = NGTCP2_SECONDS;
const wov_quic::alpn_list protocols{"test"};

struct recorded_stream final : stream_observer {
    void on_data(byte_view data) override { received.insert(received.end(), data.begin(), data.end()); }
    void on_ended() override { ended = true; }

    bytes received;
    bool ended = false;
};

// Observes its own engine and owns all that the engine refers to. The engine comes last among the
// members and so is destroyed first. A client has one from the start, a server after its first
// acceptable packet.
struct party final : engine::observer {
    void on_connected(const std::string&) override { connected = true; }
    // Streams are kept in the order in which they first appear, also after the engine has dropped
    // them, so a test can look at them by index.
    std::shared_ptr<stream_observer> on_stream() override {
        return incoming.emplace_back(std::make_shared<recorded_stream>());
    }
    void on_id_issued(byte_view) override {}
    void on_id_retired(byte_view) override {}
    void on_route_changed(const wov_quic::path& now) override { moves.push_back(now.remote.port()); }

    // Needs an engine, so it must not be asked of a server that has accepted nothing yet.
    bool has_ended() const { return protocol->closed_reason().has_value(); }

    wov_quic::path route;
    memory::budget_share share{memory::address_share_bytes, memory::own_room};  // outlives the engine
    std::vector<std::uint16_t> moves;
    bool connected = false;
    std::vector<std::shared_ptr<recorded_stream>> incoming;
    std::optional<engine> protocol;
};

/// A client and a server, a clock that jumps from one timer to the next, and no network.
struct simulation {
    explicit simulation(bool client_encrypts = false, bool server_encrypts = false) : encrypts(server_encrypts) {
        client.route.local = client.route.remote = wov_quic::address_type(in_addr{htonl(INADDR_LOOPBACK)});
        client.route.remote.set_port(5960);
        // The client's route seen from the other end. Each side's datagrams are received as if by
        // its own route, so changing one simulates a move of the peer.
        server.route = {client.route.remote, client.route.local};
        client.protocol.emplace(protocols, client_encrypts, client.route, nullptr, client, client.share, now);
    }

    /// The next datagram; empty when there is none.
    bytes take(party& from) {
        // Without an engine, as for a server before its first packet, nothing is written and the
        // result is empty.
        std::array<std::uint8_t, engine::longest_datagram> out;
        return {out.data(), out.data() + (from.protocol ? from.protocol->write(out, now) : 0)};
    }

    // Takes a copy, so a test can give the same packet again or alter it afterwards. The engine is
    // told of the first `size` bytes; the 0xee bytes behind them are in the buffer but not part of
    // the datagram.
    void give(party& to, bytes datagram) {
        const std::size_t size = datagram.size();
        datagram.resize(size + tag_size, 0xee);
        // Creates the server's engine from the first packet that ngtcp2 accepts as the start of a
        // connection. Anything else that arrives before it is dropped.
        if (ngtcp2_pkt_hd header; !to.protocol && ngtcp2_accept(&header, datagram.data(), size) == 0)
            to.protocol.emplace(protocols, encrypts, to.route, &header, to, to.share, now);
        if (to.protocol) to.protocol->receive({datagram.data(), size}, to.route, now);
    }

    // Hands over all that `from` has to send, then lets one latency pass, even if there was
    // nothing. The result tells whether anything was written, including what the link lost.
    bool carry(party& from, party& to) {
        bool any = false;
        for (bytes datagram; !(datagram = take(from)).empty(); any = true)
            if (link(datagram, to)) give(to, datagram);
        now += latency;
        return any;
    }

    void run_for(ngtcp2_duration time) {
        for (const ngtcp2_tstamp end = now + time; now < end;) {
            const bool client_spoke = carry(client, server);
            // While either side speaks, the clock does not jump, as an answer may be due at once.
            // In silence it goes to the earliest timer, or to the end if that comes sooner. The
            // server is carried first in this expression, so that its turn is not skipped when the
            // client has spoken.
            ngtcp2_tstamp next = carry(server, client) || client_spoke ? now : end;
            for (const party* each : {&client, &server})
                if (each->protocol && !each->has_ended()) next = std::min(next, each->protocol->expiry());
            // A timer may already be overdue, and the clock must not run backwards.
            now = std::max(now, next);
            for (party* each : {&client, &server})
                if (each->protocol) each->protocol->handle_expiry(now);
        }
    }

    std::shared_ptr<recorded_stream> open() {
        const auto stream = std::make_shared<recorded_stream>();
        client.protocol->streams().open(stream);
        return stream;
    }

    /// The bytes are freed by their completion, as a sender's are.
    void send(const recorded_stream& stream, const bytes& data) {
        const auto copy = std::make_shared<bytes>(data);
        const byte_view block = *copy;
        client.protocol->streams().send(
            stream,
            std::make_shared<send_request>(std::span(&block, 1), [this, copy](bool ok) { results.push_back(ok); }));
    }

    /// May change a datagram; false loses it.
    std::function<bool(bytes&, const party& to)> link = [](bytes&, const party&) { return true; };
    ngtcp2_duration latency = millisecond / 10;
    ngtcp2_tstamp now = second;
    bool encrypts;
    std::vector<bool> results;
    // Destroyed before `results`, into which an engine's unfinished requests may still report when
    // it goes.
    party client, server;
};

const auto broken_link = [](bytes&, const party&) { return false; };
const bytes text = test::bytes_of("These bytes travel in the clear.");

TEST(quic_engine, leaves_the_tag_off_only_when_both_sides_offer_to) {
    // Bit 0 makes the client encrypt and bit 1 the server, so 0 is the one case in which both
    // offer to leave the tag off.
    for (const int encrypting : {0, 1, 2, 3}) {
        SCOPED_TRACE(encrypting);
        simulation net(encrypting & 1, encrypting & 2);
        net.link = [&](bytes& datagram, const party& to) {
            // The mask takes the bit of the long header and the two bits of the packet type, which
            // are zero for an Initial; the fixed bit is ignored. Datagrams to the server that
            // begin with one must have at least 1200 bytes.
            const bool starts_with_initial = (datagram[0] & 0xB0) == 0x80;
            EXPECT_TRUE(!starts_with_initial || &to == &net.client || datagram.size() >= 1200);
            return true;
        };
        net.run_for(second);
        net.send(*net.open(), text);

        const bytes packet = net.take(net.client);
        // The text has to be readable in all four cases. What differs is what follows it: nothing,
        // or a tag of 16 bytes.
        const auto found = std::ranges::search(packet, text);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(packet.end() - found.end(), encrypting == 0 ? 0 : 16);
        net.give(net.server, packet);
        ASSERT_EQ(net.server.incoming.size(), 1U);
        EXPECT_EQ(net.server.incoming[0]->received, text);

        // An acknowledgement alone still leaves a receiver that masks headers its sample of 16 bytes.
        constexpr std::size_t sampled_from = 1 + connection_id_size + 4, sample_size = 16;
        EXPECT_GE(net.take(net.server).size(), sampled_from + sample_size);
    }
}

TEST(quic_engine, checks_half_the_tag_and_follows_a_key_update) {
    constexpr std::uint8_t key_phase = 0x04;
    simulation net(true, true);
    net.run_for(second);
    net.send(*net.open(), text);
    bytes packet = net.take(net.client);

    // Alters the first of the 16 tag bytes. With the key phase unchanged, the server must drop the
    // packet.
    ++packet.end()[-16];
    net.give(net.server, packet);
    EXPECT_TRUE(net.server.incoming.empty()) << "the tag of the next key, in the phase of this one";

    // The same altered tag is right once the key phase bit is flipped too. The last byte, in the
    // half that is not checked, may hold anything.
    packet[0] ^= key_phase;
    packet.back() = 0x55;
    net.give(net.server, packet);
    EXPECT_EQ(net.server.incoming.size(), 1U);

    // Restores the zero that a written tag has there. The server's answer must then carry the same
    // tag and the new key phase, as it has followed the update.
    packet.back() = 0;
    const bytes answer = net.take(net.server);
    ASSERT_GT(answer.size(), tag_size);
    EXPECT_TRUE(answer[0] & key_phase);
    EXPECT_TRUE(std::equal(answer.end() - 16, answer.end(), packet.end() - 16));
}

TEST(quic_engine, follows_a_retry_with_the_key_of_its_id) {
    simulation net;
    const bytes first = net.take(net.client);
    // A Retry of version 1: first byte, version, destination id and source id, each behind its
    // length, then the token and the first byte of the 16 of its integrity tag. The resize below
    // adds the other 15.
    bytes retry = test::from_hex("f0 00000001 08 0000000000000000 08 0000000000000000 746f6b656e 01");
    // In the client's Initial its own id starts at byte 15, after 1 byte of flags, 4 of version, 1
    // of length, 8 of destination id and 1 of length. The Retry must name it as its destination,
    // which starts at byte 6.
    std::copy_n(first.begin() + 15, 8, retry.begin() + 6);
    retry.resize(retry.size() + 15);
    net.give(net.client, retry);

    const bytes again = net.take(net.client);
    ASSERT_GE(again.size(), 1200U);
    // The client starts again with a full Initial, whose last 16 bytes are its tag.
    EXPECT_EQ(bytes(again.end() - 16, again.end()), test::from_hex("524845e799214060 0000000000000000"));
}

TEST(quic_engine, completes_on_acknowledgement_and_carries_more_than_its_window) {
    simulation net;
    net.run_for(second);
    const bytes frame = test::patterned_bytes(6 << 20);
    const auto stream = net.open();
    for (int i = 0; i < 3; ++i) net.send(*stream, frame);
    // An empty send has to complete as well, which makes four results for three frames.
    net.send(*stream, {});
    net.client.protocol->streams().shutdown(*stream);
    // One way only: the data leaves, but no acknowledgement has come back, so nothing may be
    // complete yet.
    net.carry(net.client, net.server);
    EXPECT_TRUE(net.results.empty());

    net.run_for(second);
    EXPECT_EQ(net.results, std::vector(4, true));
    EXPECT_EQ(net.server.incoming.at(0)->received.size(), 3 * frame.size());
    // Both halves have ended, although the test shut down the client's alone.
    EXPECT_TRUE(stream->ended && net.server.incoming[0]->ended);
}

TEST(quic_engine, streams_take_turns_by_send_or_by_packet) {
    for (const bool round_robin : {false, true}) {
        simulation net;
        net.run_for(second);
        net.client.protocol->streams().set_round_robin(round_robin);
        const auto video = net.open(), audio = net.open();
        net.send(*video, bytes(3000));
        net.send(*video, bytes(100'000));
        net.send(*audio, text);
        while (net.server.incoming.size() < 2) net.give(net.server, net.take(net.client));
        // The server has just seen the second stream, so this is what the first one sent before
        // giving way: by send its whole first block of 3000 bytes, by packet less than 1500.
        const std::size_t video_first = net.server.incoming[0]->received.size();
        EXPECT_TRUE(round_robin ? video_first < 1500 : video_first == 3000) << video_first;
    }
}

TEST(quic_engine, keeps_its_time_limits) {
    // Breaks the link and brackets the limit: the side must still be there one second before it
    // and be gone one second after it.
    const auto ends_after = [](simulation& net, const party& side, ngtcp2_duration limit) {
        net.link = broken_link;
        net.run_for(limit - second);
        EXPECT_FALSE(side.has_ended()) << limit;
        net.run_for(2 * second);
        ASSERT_TRUE(side.has_ended()) << limit;
        EXPECT_EQ(side.protocol->closed_reason()->status, ETIMEDOUT);
    };
    simulation unanswered;
    ends_after(unanswered, unanswered.client, 10 * second);

    simulation net;
    // Far longer than any of the limits here, with no data sent.
    net.run_for(100 * second);
    ASSERT_FALSE(net.client.has_ended() || net.server.has_ended()) << "kept alive";
    net.send(*net.open(), text);
    ends_after(net, net.client, 16 * second);
    // The client had data outstanding and gave up after 16 s. The server had none to wait for, and
    // by now it has heard nothing for 37 s.
    net.run_for(20 * second);
    EXPECT_TRUE(net.server.has_ended());
}

TEST(quic_engine, keeps_the_connection_alive_and_notices_its_end_within_the_shorter_idle_timeout) {
    // The server's transport parameters, as the client reads them, say 10 s instead of 30 s.
    const bytes thirty_seconds = test::from_hex("01 04 80007530"), ten_seconds = test::from_hex("01 04 80002710");
    simulation net;
    int rewritten = 0;
    net.link = [&](bytes& datagram, const party& to) {
        const auto found = std::ranges::search(datagram, thirty_seconds);
        // The client's own parameters contain the same bytes, so the direction has to be checked.
        // The server goes on believing in 30 s.
        if (&to == &net.client && !found.empty()) {
            std::ranges::copy(ten_seconds, found.begin());
            ++rewritten;
        }
        return true;
    };
    net.run_for(second);
    ASSERT_EQ(rewritten, 1);
    ASSERT_TRUE(net.client.connected);
    net.run_for(25 * second);
    EXPECT_FALSE(net.client.has_ended() || net.server.has_ended()) << "a still picture sends nothing for 25 s";

    // Its keep-alive restarts the idle timer, but a peer that does not answer it is gone by the idle timeout.
    net.link = broken_link;
    // Still alive after 9 s of silence and gone after 11 s, which brackets the shorter timeout of
    // 10 s.
    net.run_for(9 * second);
    EXPECT_FALSE(net.client.has_ended());
    net.run_for(2 * second);
    ASSERT_TRUE(net.client.has_ended());
    EXPECT_EQ(net.client.protocol->closed_reason()->status, ETIMEDOUT);
}

TEST(quic_engine, goes_on_sending_when_the_peer_ends_only_its_own_half) {
    simulation net;
    net.run_for(second);
    const auto stream = net.open();
    net.send(*stream, text);
    net.run_for(second);
    ASSERT_EQ(net.server.incoming.size(), 1U);
    recorded_stream& received = *net.server.incoming[0];

    net.server.protocol->streams().shutdown(received);  // a FIN on the half that carries nothing
    net.run_for(second);
    net.send(*stream, text);
    net.run_for(second);
    // The server's FIN alone does not end the client's stream, and a send made after it still
    // completes.
    EXPECT_FALSE(stream->ended);
    EXPECT_EQ(net.results, std::vector({true, true}));
    EXPECT_EQ(received.received.size(), 2 * text.size());

    net.server.protocol->streams().abort(received);  // STOP_SENDING
    net.run_for(second);
    net.send(*stream, text);
    net.run_for(second);
    // Asking the client to stop ends this stream but leaves the connection open.
    EXPECT_TRUE(stream->ended);
    EXPECT_FALSE(net.client.has_ended());
}

TEST(quic_engine, resets_a_stream_that_does_not_close_in_time) {
    simulation net;
    net.run_for(second);
    const auto stuck = net.open(), other = net.open();
    net.send(*stuck, bytes(8 << 20));
    // Closed with 8 MiB still to send, which the slow link cannot carry in time.
    net.client.protocol->streams().close(*stuck, net.now);

    net.latency = 50 * millisecond;
    // Loses every sixteenth datagram, in both directions together; the counter lives in the lambda
    // from call to call.
    net.link = [count = 0](bytes&, const party&) mutable { return ++count % 16 != 0; };
    net.run_for(800 * millisecond);
    // The stream is given more than 0.8 s. Within the 3 s that follow, it is reset and its send
    // fails, while the other stream and the connection carry on. Either result may come first.
    EXPECT_FALSE(stuck->ended);
    net.send(*other, text);
    net.run_for(3 * second);
    EXPECT_THAT(net.results, testing::UnorderedElementsAre(false, true));
    EXPECT_FALSE(net.client.has_ended() || other->ended);

    // Now a reset cannot be acknowledged either, so giving up the one stream is not enough and the
    // connection has to end within 2.5 s.
    net.link = broken_link;
    net.send(*other, text);
    net.client.protocol->streams().close(*other, net.now);
    net.run_for(2500 * millisecond);
    EXPECT_TRUE(net.client.has_ended()) << "nothing else can free the bytes";
}

TEST(quic_engine, survives_what_would_abort_ngtcp2) {
    constexpr std::size_t header_size = 13;
    simulation net;
    net.run_for(second);
    net.send(*net.open(), text);
    // Never given to the server; it only lends its header to the forged packets.
    const bytes genuine = net.take(net.client);
    // Keeps the genuine header, replaces the last byte of its packet number and appends the
    // frames. No tag is needed, as neither side encrypts.
    const auto forge = [&](std::uint8_t number, const bytes& frames) {
        bytes packet(genuine.begin(), genuine.begin() + header_size);
        packet.back() = number;
        std::ranges::copy(frames, std::back_inserter(packet));
        net.give(net.server, packet);
    };

    // Packet 99 acknowledges the acknowledgement of packet 100.
    forge(100, {0x01});
    forge(99, {0x02, net.take(net.server).at(header_size - 1), 0, 0, 0, 0x01});
    // Lets the acknowledgement of packet 99 fall due, so that the next take has to write it.
    net.now += second;
    net.take(net.server);

    // A length of 8, then 24 bytes: the id of 8 and its reset token of 16.
    const std::string id_and_token = "08" + std::string(48, '7');
    // Offers connection id number 5 and retires those before it. Packet 102 then brings number 1,
    // already below that limit, twice over and with the same id.
    forge(101, test::from_hex("18 05 05" + id_and_token));
    forge(102, test::from_hex("18 01 00" + id_and_token + "18 01 00" + id_and_token));
    // A stream frame that claims 0x20 = 32 bytes, of which 2 follow.
    forge(103, test::from_hex("0a 00 20 ffff"));
    EXPECT_FALSE(net.server.has_ended());
}

TEST(quic_engine, a_server_follows_its_client_to_another_port_and_a_client_stays) {
    simulation net;
    net.run_for(second);
    const auto stream = net.open();
    net.send(*stream, text);
    net.run_for(second);

    net.server.route.remote.set_port(40000);  // the client's NAT has given it another port
    net.send(*stream, text);
    net.run_for(second);
    EXPECT_THAT(net.server.moves, testing::ElementsAre(40000));
    EXPECT_EQ(net.server.protocol->route().remote.port(), 40000);

    net.client.route.remote.set_port(5961);  // servers do not move
    net.send(*stream, text);
    net.run_for(second);
    EXPECT_TRUE(net.client.moves.empty());
    // The server's answer reached the client from port 5961 and was ignored, so the third send
    // stays open.
    EXPECT_EQ(net.results.size(), 2U) << "an acknowledgement from elsewhere does not count";

    net.client.route.remote.set_port(5960);
    // With the port restored, the client repeats the unacknowledged data and this time hears the
    // answer. The server must not record it twice.
    net.run_for(3 * second);
    EXPECT_EQ(net.results, std::vector({true, true, true}));
    EXPECT_EQ(net.server.incoming.at(0)->received.size(), 3 * text.size());
}

TEST(quic_engine, does_not_take_a_very_late_packet_for_a_future_one) {
    simulation net;
    net.run_for(second);
    const auto stream = net.open();
    net.send(*stream, text);
    // Taken but withheld, so the client sees a loss and sends the text again.
    const bytes late = net.take(net.client);
    for (int i = 0; i < 20; ++i) {
        net.send(*stream, bytes(20'000));
        net.run_for(second);
        // The same packet arrives once per round, further behind each time. It must neither add
        // its text again nor disturb the numbering of the packets after it.
        net.give(net.server, late);
    }
    EXPECT_EQ(net.results, std::vector(21, true));
    EXPECT_EQ(net.server.incoming.at(0)->received.size(), text.size() + 20 * 20'000);
}

TEST(quic_engine, drops_an_overtaken_packet_that_a_short_number_makes_look_new) {
    // As a peer does that writes one byte of each number: a packet that more than 128 others overtake reads as one 256
    // later, far beyond the others or just beyond them.
    constexpr std::size_t number_at = 1 + connection_id_size, held_at = 10;
    for (const std::size_t overtaken_by : {140, 250}) {
        SCOPED_TRACE(overtaken_by);
        simulation net;
        net.run_for(second);
        bytes held;
        std::size_t short_packets = 0;
        net.link = [&](bytes& datagram, const party& to) {
            if (&to != &net.server || has_long_header(datagram)) return true;
            // The low two bits hold the length of the packet number less one. Zero means one byte,
            // so the three upper bytes of the four are removed.
            datagram[0] &= ~0x03;
            datagram.erase(datagram.begin() + number_at, datagram.begin() + number_at + 3);
            if (++short_packets == held_at) {
                held = datagram;
                return false;
            }
            // A one-byte number is read as the candidate nearest to the one expected. With 140
            // packets in between, the true number lies 140 back and the one 256 later just 116
            // ahead, so the later one wins. With 250 it lies a mere 6 ahead.
            if (short_packets == held_at + overtaken_by) net.give(net.server, held);
            return true;
        };
        const bytes frame = test::patterned_bytes(600'000);
        net.send(*net.open(), frame);
        net.run_for(3 * second);
        ASSERT_GT(short_packets, held_at + overtaken_by);
        EXPECT_FALSE(net.client.has_ended());
        EXPECT_EQ(net.results, std::vector({true}));
        // The held packet's data has to come from a repetition, and the frame must be whole and in
        // order.
        EXPECT_TRUE(net.server.incoming.at(0)->received == frame);
    }
}

TEST(quic_engine, survives_damaged_datagrams) {
    for (int seed = 1; seed <= 300; ++seed) {
        // Seeded by the round, so a failure can be repeated from the seed it prints.
        std::minstd_rand random(seed);
        // Every fourth round has the client encrypt, and every second one of those the server as
        // well.
        simulation net(seed % 4 == 0, seed % 8 == 0);
        // One datagram in 2 to 21 is picked, depending on the seed. A quarter of those are cut
        // short, to one byte at the least. Then up to three bytes change, near the start or within
        // the first 256; with none changed and no cut, the datagram passes as it was.
        net.link = [&, rarity = 2 + seed % 20](bytes& datagram, const party&) {
            if (random() % rarity != 0) return true;
            if (random() % 4 == 0) datagram.resize(1 + random() % datagram.size());
            const std::size_t reach = std::min<std::size_t>(datagram.size(), random() % 2 ? 32 : 256);
            for (auto changes = random() % 4; changes > 0; --changes)
                datagram[random() % reach] = static_cast<std::uint8_t>(random() % (random() % 2 ? 32 : 256));
            return true;
        };
        net.run_for(second);
        // The damage may prevent a connection or end it, and then there is no stream to test.
        if (!net.client.connected || net.client.has_ended()) continue;
        const auto stream = net.open();
        net.send(*stream, bytes(20'000, 1));
        net.client.protocol->streams().close(*stream, net.now);
        net.run_for(3 * second);
        // Destroying the engine has to complete whatever is still open. Delivered or not, the send
        // must have reported exactly once.
        net.client.protocol.reset();
        EXPECT_EQ(net.results.size(), 1U) << seed;
    }
}

}  // namespace
