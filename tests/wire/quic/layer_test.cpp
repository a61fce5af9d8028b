#include <gmock/gmock.h>
#include <malloc.h>
#include <poll.h>

#include <atomic>
#include <list>

#include "core/memory/peer_budget.h"
#include "core/process.h"
#include "tests/support/bytes.h"
#include "tests/support/fresh_process.h"
#include "tests/support/hosts.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait.h"
#include "tests/wire/collector.h"
#include "wire/quic/io/connection.h"
#include "wire/quic/layer/listener.h"
#include "wire/quic/transport.h"

namespace {

using namespace wov_quic;
using test::eventually;
using test::from_hex;
using initiator = closed_reason_type::initiator_type;
namespace memory = Processing::QEL::Plugins::Lib::memory;

address_type at(const std::string& host, std::uint16_t port = 0) {
    address_type address;
    address.set_port(port);
    EXPECT_TRUE(address.resolve(host));
    return address;
}

std::string own_log_path() { return lib::temp_dir() + "qel_log_" + std::to_string(::getpid()) + ".txt"; }

/// A listener that keeps every stream, and takes their bytes four at a time.
struct server {
    explicit server(std::uint16_t port = 0) : listener(common, {at("::", port), false}) {
        manager.set_stream_handler([this](stream_type& incoming) {
            streams.emplace_back(std::move(incoming))
                .open({[this] { ++closed; }, [this](byte_view data) { return take(data); }});
        });
        EXPECT_TRUE(listener.start([this](connection_type& accepted) {
            ++connections;
            manager.reference_stream(accepted);
        }));
    }

    std::size_t take(byte_view data) {
        const std::scoped_lock lock(mutex);
        received.append(data.begin(), data.begin() + std::min<std::size_t>(data.size(), 4));
        return 4;
    }

    bool gets(const std::string& expected) {
        return eventually([&] {
            const std::scoped_lock lock(mutex);
            return received == expected;
        });
    }

    connection_properties_type via(const std::string& host = "127.0.0.1") const {
        return {.remote = at(host, listener.options().address.port()), .encrypt = false};
    }

    std::atomic<int> connections = 0, closed = 0;
    std::mutex mutex;
    std::string received;
    context common{{"test"}};
    std::list<stream_type> streams;
    ex::connection_manager_type manager{common};
    listener_type listener;
};

/// Sends and waits for the verdict.
bool deliver(stream_type& stream, std::string_view text) {
    const bytes data = test::bytes_of(text);
    const byte_view block = data;
    std::atomic<int> verdict = -1;
    stream.send({&block, 1}, [&](bool ok) { verdict = ok; });
    return eventually([&] { return verdict >= 0; }) && verdict == 1;
}

/// A dialled connection and what became of it.
struct client {
    explicit client(const connection_properties_type& properties, const std::string& protocol = "test")
        : common({protocol}), connection(common, properties) {
        EXPECT_TRUE(connection.open({[this] { connected = true; },
                                     [this](const closed_reason_type& why) {
                                         reason = why;
                                         ++closed;
                                     }}));
    }

    bool connects() {
        return eventually([this] { return connected.load(); });
    }
    bool closes() {
        return eventually([this] { return closed > 0; });
    }

    std::atomic<bool> connected = false;
    std::atomic<int> closed = 0;
    closed_reason_type reason;
    context common;
    connection_type connection;
};

/// The first datagram of a client that dials a plain socket.
bytes capture_client_initial(const std::string& protocol) {
    const auto socket = details::udp_socket::listen(at("127.0.0.1"));
    const client dialling({.remote = socket.local(), .encrypt = false}, protocol);
    pollfd readable{socket.number(), POLLIN, 0};
    EXPECT_EQ(::poll(&readable, 1, std::chrono::milliseconds(test::patience).count()), 1);
    bytes datagram(2000);
    datagram.resize(std::max<ssize_t>(::recv(socket.number(), datagram.data(), datagram.size(), 0), 0));
    return datagram;
}

/// Gives an Initial packet with an id of 8 bytes the tag that belongs to that id.
void write_initial_tag(bytes& packet) {
    const bytes of_salt = from_hex("524845e799214060 0000000000000000");
    std::ranges::copy(of_salt, packet.end() - 16);
    for (int i = 0; i < 8; ++i) packet.end()[-16 + (20 + i) % 8] += packet[6 + i];
}

/// A client that completes its handshake and then makes up packets of its own.
class forger final : details::engine::observer {
public:
    explicit forger(const address_type& remote, const std::string& protocol = "test")
        : socket_(details::udp_socket::dial({}, remote)),
          engine_({protocol}, false, {socket_.local(), remote}, nullptr, *this, share_, details::timestamp_now()) {}

    /// Sends and reads what is due. True once it knows how its packets begin.
    bool advance() {
        // Forgers read on the test's thread alone, and so may share their buffers.
        static details::receive_buffers buffers;
        socket_.receive(buffers, [this](std::span<std::uint8_t> datagram, const path& route) {
            engine_.receive(datagram, route, details::timestamp_now());
        });
        std::array<std::uint8_t, details::engine::longest_datagram> out;
        while (const std::size_t size = engine_.write(out, details::timestamp_now())) {
            ::send(socket_.number(), out.data(), size, 0);
            if (details::has_long_header(out)) continue;
            header_.assign(out.data(), &out[1 + details::connection_id_size]);
            header_[0] |= 0x03;  // the numbers that it makes up take four bytes
        }
        return !header_.empty();
    }

    const std::optional<closed_reason_type>& closed_reason() const { return engine_.closed_reason(); }

    /// One packet that starts a hundred streams, each with its second byte.
    void start_streams() {
        bytes packet = begin_packet();
        for (int i = 0; i < 100; ++i) {
            packet.push_back(0x0e);
            put(packet, 0x8000'0000 | 4 * streams_++);
            put(packet, 0x4001'01ff);
        }
        ::send(socket_.number(), packet.data(), packet.size(), 0);
    }

    /// Starts a stream with `size` bytes that all wait for its first, which never comes.
    void send_ahead(std::uint32_t size) {
        constexpr std::uint32_t piece = 1024;
        const std::uint32_t stream = 4 * streams_++;
        for (std::uint32_t offset = 1; offset < size; offset += piece) {
            bytes packet = begin_packet();
            packet.push_back(0x0e);
            put(packet, 0x8000'0000 | stream);
            put(packet, 0x8000'0000 | offset);
            const std::uint32_t length = std::min(piece, size - offset);
            packet.push_back(static_cast<std::uint8_t>(0x40 | length >> 8));
            packet.push_back(static_cast<std::uint8_t>(length));
            packet.resize(packet.size() + length, 0xa5);
            ::send(socket_.number(), packet.data(), packet.size(), 0);
        }
    }

    /// Closes the connection, as a peer that is done does.
    void leave() {
        bytes packet = begin_packet();
        packet.insert(packet.end(), {0x1d, 0, 0, 0});
        ::send(socket_.number(), packet.data(), packet.size(), 0);
    }

private:
    static void put(bytes& packet, std::uint32_t word) {
        for (const int shift : {24, 16, 8, 0}) packet.push_back(static_cast<std::uint8_t>(word >> shift));
    }

    bytes begin_packet() {
        bytes packet = header_;
        put(packet, ++packet_number_);
        return packet;
    }

    void on_connected(const std::string&) override {}
    std::shared_ptr<details::stream_observer> on_stream() override { return nullptr; }
    void on_id_issued(byte_view) override {}
    void on_id_retired(byte_view) override {}

    details::udp_socket socket_;
    details::memory::budget_share share_{details::receive_window::most_bytes, details::memory::own_room};
    details::engine engine_;
    bytes header_;
    std::uint32_t packet_number_ = 1000, streams_ = 0;
};

TEST(quic_address, compares_without_port_and_prints) {
    address_type reused = at("fe80::1:2", 6000);
    EXPECT_EQ(reused.to_string(), "[fe80::1:2]:6000");
    EXPECT_FALSE(reused.resolve(""));
    EXPECT_TRUE(reused.resolve("10.0.0.1"));
    EXPECT_EQ(reused.to_string(), "10.0.0.1:6000");
    EXPECT_EQ(reused, at("10.0.0.1"));
    EXPECT_NE(reused, at("::ffff:10.0.0.1"));
    EXPECT_EQ(at("::1").to_string(), "::1");
    EXPECT_TRUE(at("::", 1).is_unspecified() && at("0.0.0.0", 1).is_unspecified() && address_type().is_unspecified());
}

TEST(quic_layer, a_plain_socket_sees_the_client_initial) {
    const bytes packet = capture_client_initial("QEL_SDK_v5");
    ASSERT_GE(packet.size(), 1200U);
    EXPECT_EQ(bytes(packet.begin(), packet.begin() + 6), from_hex("c0 00000001 08"));

    bytes start = from_hex("0302");
    start.resize(37);
    start.insert(start.end(), {1, 0});
    const auto body = std::ranges::search(packet, start).begin();
    ASSERT_NE(body, packet.end());
    const std::size_t list_size = body[39] << 8 | body[40];
    EXPECT_EQ(bytes(body - 4, body), (bytes{1, 0, 0, static_cast<std::uint8_t>(41 + list_size)}));

    const bytes list(body + 41, body + 41 + list_size);
    const bytes names =
        from_hex("0000 000e 000c 00 0009 3132372e302e302e31 0010 000d 000b 0a 51454c5f53444b5f7635 0039");
    EXPECT_EQ(bytes(list.begin(), list.begin() + names.size()), names);
    EXPECT_EQ(bytes(list.end() - 5, list.end()), from_hex("8000baad 00"));

    bytes expected = packet;
    write_initial_tag(expected);
    EXPECT_EQ(packet, expected);
}

TEST(quic_layer, answers_from_whichever_address_was_dialled) {
    server listening;
    std::string expected;
    for (const char* host : {"127.0.0.1", "127.8.8.8", "::1"}) {
        client dialling(listening.via(host));
        ASSERT_TRUE(dialling.connects()) << host;
        EXPECT_EQ(dialling.connection.properties().alpn, "test");
        EXPECT_NE(dialling.connection.properties().local.port(), 0);

        stream_type stream(dialling.connection);
        ASSERT_TRUE(stream.open({}));
        EXPECT_TRUE(deliver(stream, host));
        EXPECT_TRUE(listening.gets(expected += host));
        EXPECT_GT(dialling.connection.statistics().value().congestion_window, 0U);

        dialling.connection.update({.send_buffering = true});
        EXPECT_TRUE(deliver(stream, "copied"));
        EXPECT_TRUE(listening.gets(expected += "copied"));

        dialling.connection.close();
        EXPECT_EQ(dialling.closed, 1);
        EXPECT_EQ(dialling.reason.initiator, initiator::local);
        EXPECT_FALSE(deliver(stream, "too late"));
    }
    EXPECT_TRUE(eventually([&] { return listening.closed == 3; }));
}

TEST(quic_layer, tells_why_a_connection_did_not_come_about) {
    server listening;
    client foreign(listening.via(), "another protocol");
    ASSERT_TRUE(foreign.closes());
    EXPECT_FALSE(foreign.connected);
    EXPECT_EQ(foreign.reason.initiator, initiator::peer);

    listener_type second(listening.common, listening.listener.options());
    bool in_use = false;
    EXPECT_FALSE(second.start(nullptr, &in_use));
    EXPECT_TRUE(in_use);

    ASSERT_TRUE(listening.listener.start(nullptr));
    client unwanted(listening.via());
    ASSERT_TRUE(unwanted.closes());
    EXPECT_FALSE(unwanted.connected) << "refused before the handshake";
    EXPECT_EQ(unwanted.reason.initiator, initiator::peer);
    EXPECT_EQ(unwanted.reason.error_code, NGTCP2_CONNECTION_REFUSED);

    listening.listener.stop();
    client unheard(listening.via());
    ASSERT_TRUE(unheard.closes());
    EXPECT_EQ(unheard.reason.status, ECONNREFUSED);

    EXPECT_FALSE(connection_type(listening.common, {.remote = at("127.0.0.1")}).open({}));
    EXPECT_FALSE(context({}));
}

TEST(quic_manager, shares_connections_and_ends_them_with_their_last_stream) {
    server listening;
    context common({"test"});
    ex::connection_manager_type manager(common);
    const auto open = [&](const connection_properties_type& wanted) {
        stream_type stream = manager.stream(wanted);
        EXPECT_TRUE(stream.open({}) && deliver(stream, "x"));
        return stream;
    };
    connection_properties_type in_turns = listening.via();
    in_turns.round_robin = true;

    stream_type first = open(listening.via()), second = open(listening.via());
    first = open({.remote = at("127.0.0.1"), .encrypt = false});
    EXPECT_EQ(listening.connections, 1);
    EXPECT_FALSE(manager.stream({.remote = at("127.0.0.2"), .encrypt = false})) << "no port to dial";

    // The accepted connection serves the other direction too, where nobody wants streams.
    std::atomic<int> refused = 0;
    stream_type back = listening.manager.stream({.remote = at("127.0.0.1"), .encrypt = false});
    ASSERT_TRUE(back.open({.on_closed = [&] { ++refused; }}));
    deliver(back, "x");
    EXPECT_TRUE(eventually([&] { return refused == 1; }));

    const stream_type third = open(in_turns);
    EXPECT_EQ(listening.connections, 2);

    const std::size_t descriptors = test::descriptor_count();
    first = {};
    EXPECT_TRUE(deliver(second, "x"));
    second = {};
    EXPECT_TRUE(eventually([&] { return test::descriptor_count() == descriptors - 1; }));
    first = open(listening.via());
    EXPECT_EQ(listening.connections, 3);
    EXPECT_EQ(refused, 1);
}

TEST(quic_layer, a_callback_may_destroy_its_own_stream) {
    server listening;
    std::atomic<int> calls = 0, closed = 0;
    stream_type kept;
    listening.manager.set_stream_handler([&](stream_type& incoming) {
        kept = std::move(incoming);
        kept.open({[&] { ++closed; },
                   [&, own = std::make_shared<int>(1)](byte_view) {
                       kept = {};
                       calls += *own;
                       return 1;
                   }});
    });
    client dialling(listening.via());
    ASSERT_TRUE(dialling.connects());
    stream_type stream(dialling.connection);
    ASSERT_TRUE(stream.open({.on_closed = [&] { ++closed; }}));
    EXPECT_TRUE(deliver(stream, "more than one byte"));
    EXPECT_TRUE(eventually([&] { return closed == 2; }));
    listening.listener.stop();
    EXPECT_EQ(calls, 1);
}

std::int64_t heap_in_use() { return static_cast<std::int64_t>(::mallinfo2().uordblks); }

TEST(quic_layer, garbage_and_half_open_handshakes_harm_nobody) {
    server listening;
    client bystander(listening.via());
    ASSERT_TRUE(bystander.connects());
    stream_type stream(bystander.connection);
    ASSERT_TRUE(stream.open({}));

    bytes initial = capture_client_initial("test");
    const auto attacker = details::udp_socket::dial({}, listening.via().remote);
    const auto send = [&](const bytes& data, std::size_t size) { ::send(attacker.number(), data.data(), size, 0); };
    const auto attack = [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t i = first; i < last; ++i) {
            std::ranges::copy(test::patterned_bytes(8, i), initial.begin() + 6);
            write_initial_tag(initial);
            send(initial, initial.size());
            send(initial, i % initial.size());
            send(test::patterned_bytes(1500, i), i % 1500);
            // The round trip keeps the server's socket from overflowing.
            if (i % 25 == 0) {
                ASSERT_TRUE(deliver(stream, "."));
            }
        }
    };
    attack(0, 300);
    const std::int64_t at_the_limit = heap_in_use();
    attack(300, 1500);
    EXPECT_LT(heap_in_use() - at_the_limit, 4 << 20);

    client newcomer(listening.via());
    EXPECT_TRUE(newcomer.connects());
    EXPECT_TRUE(listening.gets(std::string(60, '.')));
}

TEST(quic_layer, charges_what_one_address_makes_it_hold_to_that_address_and_gives_it_back_when_it_leaves) {
    const test::two_hosts hosts(2);
    test::collector sink;
    const auto in = hosts.b.run([&] { return QEL_quic::open_receive({QEL_quic::make_identifier(1)}, sink); });
    ASSERT_TRUE(in);
    const auto port_at = [&](int link) { return at(test::two_hosts::address_b(link), in->port()); };
    const std::size_t budget_before = memory::peer_budget::process().held();
    const std::int64_t heap_before = heap_in_use();

    // From one address, as many connections as it may have, each holding what its window lets it send ahead of a byte
    // that never comes, and a thousand streams that wait for their identifiers: some 330 MiB if nothing bounded it.
    constexpr int per_address = 32;
    std::list<forger> attackers;
    std::int64_t most_heap = 0;
    for (int i = 0; i < per_address; ++i) {
        forger& attacker = *hosts.a.run([&] { return &attackers.emplace_back(port_at(0), "QEL_SDK_v5"); });
        ASSERT_TRUE(eventually([&] { return attacker.advance(); })) << i;
        attacker.send_ahead(details::receive_window::initial_bytes - (16 << 10));
        for (int packet = 0; packet < 10; ++packet) attacker.start_streams();
        most_heap = std::max(most_heap, heap_in_use() - heap_before);
    }
    const std::shared_ptr<memory::budget_share> attackers_share =
        memory::address_shares::process().of(asio::ip::make_address(test::two_hosts::address_a()));
    EXPECT_GE(attackers_share->held(), memory::address_share_bytes / 2) << "the attack reaches the bound";
    EXPECT_LE(memory::peer_budget::process().held() - budget_before, memory::address_share_bytes);
    EXPECT_LT(most_heap, static_cast<std::int64_t>(memory::address_share_bytes + (8 << 20)));

    {
        const QEL_quic::send_settings towards{asio::ip::make_address(test::two_hosts::address_b(1)), in->port(),
                                              QEL_quic::make_identifier(1)};
        const auto out = hosts.a.run([&] { return QEL_quic::open_send(towards); });
        ASSERT_TRUE(out) << "another address";
        const bytes message = test::patterned_bytes(300'000);
        out->send_message({{message}}, nullptr);
        EXPECT_THAT(sink.wait_for(1), testing::ElementsAre(message));
    }

    for (forger& attacker : attackers) attacker.leave();
    EXPECT_TRUE(eventually([&] { return attackers_share->held() == 0; })) << attackers_share->held();
    EXPECT_TRUE(eventually([&] { return memory::peer_budget::process().held() == budget_before; }));
    EXPECT_TRUE(eventually([&] { return heap_in_use() - heap_before < (4 << 20); })) << heap_in_use() - heap_before;
}

TEST(quic_layer, refuses_the_newest_connection_beyond_its_bound_before_the_handshake) {
    constexpr int bound = 512;
    server listening;
    std::list<forger> admitted;
    for (int i = 0; i < bound; ++i) {
        forger& next = admitted.emplace_back(listening.via().remote);
        ASSERT_TRUE(eventually([&] { return next.advance(); })) << i;
    }
    forger newest(listening.via().remote);
    ASSERT_TRUE(eventually([&] { return !newest.advance() && newest.closed_reason(); }));
    EXPECT_EQ(newest.closed_reason()->initiator, initiator::peer);
    EXPECT_EQ(newest.closed_reason()->error_code, NGTCP2_CONNECTION_REFUSED);
    EXPECT_EQ(listening.connections, bound);
}

TEST(quic_layer, refuses_the_newest_connection_of_a_full_address_but_not_of_another_or_its_own_machine) {
    if (test::ran_in_fresh_process({{"qel.log.enable", "true"}})) return;
    constexpr int per_address = 32;
    const test::two_hosts hosts(2);
    const auto listening = hosts.b.run([] { return std::make_unique<server>(); });
    // From host-a, each of host-b's addresses is reached from another address.
    std::list<forger> dialled;
    const auto dial = [&](const test::host& from, int link = 0) -> forger& {
        return *from.run(
            [&] { return &dialled.emplace_back(listening->via(test::two_hosts::address_b(link)).remote); });
    };
    const auto is_admitted = [](forger& dialling) { return eventually([&] { return dialling.advance(); }); };

    for (int i = 0; i < per_address; ++i) ASSERT_TRUE(is_admitted(dial(hosts.a))) << i;
    forger& newest = dial(hosts.a);
    ASSERT_TRUE(eventually([&] { return !newest.advance() && newest.closed_reason(); }))
        << "the newest of a full address";
    EXPECT_EQ(newest.closed_reason()->error_code, NGTCP2_CONNECTION_REFUSED);
    EXPECT_TRUE(is_admitted(dial(hosts.a, 1))) << "another address";
    for (int i = 0; i < per_address + 2; ++i) ASSERT_TRUE(is_admitted(dial(hosts.b))) << "its own machine's " << i;

    const std::string line =
        "[quic] [warning] QUIC port " + std::to_string(listening->listener.options().address.port()) +
        " refused 1 connections beyond the 32 of one address, the newest of " + test::two_hosts::address_a() + "\n";
    EXPECT_TRUE(eventually([&] { return test::read_file(own_log_path()).find(line) != std::string::npos; }))
        << test::read_file(own_log_path());
}

TEST(quic_layer, carries_a_frame_over_a_narrow_and_slow_link) {
    const test::two_hosts hosts;
    hosts.a.shell("ip link set eth0 mtu 1300; tc qdisc add dev eth0 root tbf rate 50mbit burst 16k limit 8m");
    const auto listening = hosts.b.run([] { return std::make_unique<server>(); });
    const auto dialling = hosts.a.run([&] { return std::make_unique<client>(listening->via(hosts.address_b())); });
    ASSERT_TRUE(dialling->connects());
    stream_type stream(dialling->connection);
    ASSERT_TRUE(stream.open({}));

    // The queue of the link soon holds more than the socket may, so sending has to wait for room.
    const bytes frame = test::patterned_bytes(1'500'000);
    EXPECT_TRUE(deliver(stream, std::string(frame.begin(), frame.end())));
    EXPECT_TRUE(listening->gets({frame.begin(), frame.end()}));
}

}  // namespace
