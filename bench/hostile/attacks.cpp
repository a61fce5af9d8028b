#include "bench/hostile/attacks.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <list>
#include <random>

#include "bench/hostile/decoders_and_routes.h"
#include "bench/hostile/ffmpeg_pool.h"
#include "bench/hostile/finder_attacks.h"
#include "bench/hostile/peers.h"
#include "bench/hostile/quic_peers.h"
#include "bench/hostile/quic_reassembly.h"
#include "bench/hostile/receiver_shares.h"
#include "bench/hostile/shared_pools.h"
#include "bench/hostile/transport_shares.h"
#include "codecs/vorq/encoder.h"
#include "tests/support/sandbox.h"
#include "wire/tcp/packet.h"

namespace hostile {
namespace {

using namespace std::chrono_literals;
using std::this_thread::sleep_for;

constexpr std::uint32_t four_cc(const char (&code)[5]) {
    return std::uint32_t{static_cast<std::uint8_t>(code[0])} | std::uint32_t{static_cast<std::uint8_t>(code[1])} << 8 |
           std::uint32_t{static_cast<std::uint8_t>(code[2])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(code[3])} << 24;
}

/// The longest text that a peer may send.
constexpr std::size_t longest_text = (16 << 20) - 1;

/// How long the attackers stay once they have said their piece: long enough for the victim to act on it all.
std::chrono::seconds stay(const arena& field) { return field.size.is_short ? 1s : 5s; }

/// A stranger on host a, where the good sender is, that poses as a sender: the victim's receiver connects to it.
class posing_sender {
public:
    posing_sender(arena& field, std::uint16_t port, const std::string& receiver_json = {}, bool captures_video = false)
        : listener_(field.hosts.a.run([&] { return listening_socket(test::two_hosts::address_a(), port); })) {
        field.receiving->hold_receiver(test::two_hosts::address_a() + ':' + std::to_string(port), receiver_json,
                                       captures_video);
        link_ = listener_->accept();
        if (!link_) throw std::runtime_error("the victim's receiver did not connect");
    }

    void send(const bytes& message) const {
        if (!link_->write(message)) throw std::runtime_error("the victim's receiver stopped reading");
    }

    /// Closes the connection, and stops listening so that the receiver cannot come back.
    void leave() {
        link_.reset();
        listener_.reset();
    }

private:
    std::optional<listening_socket> listener_;
    std::optional<connection> link_;
};

/// Connections to the victim's sender from host b, where the good receiver is. Throws when fewer are opened.
std::vector<connection> connect_to_sender(arena& field, int count, std::uint16_t port = 0) {
    std::vector<connection> opened = field.hosts.b.run(
        [&] { return open_many(test::two_hosts::address_a(), port == 0 ? field.port : port, count); });
    if (std::ssize(opened) < count)
        field.remark("opened " + std::to_string(opened.size()) + " of " + std::to_string(count) + " connections");
    return opened;
}

std::string repeated(std::string_view piece, std::size_t size) {
    std::string text;
    text.reserve(size);
    while (text.size() + piece.size() <= size) text += piece;
    return text;
}

// Attacks on a receiver.

/// Silent channels take four bytes each on the wire, and a float for every sample once decoded: 256 MiB a message.
void send_silent_audio(arena& field) {
    posing_sender fake(field, 6101, {}, true);
    field.attack_begins();
    constexpr int channels = 16;
    wire::audio_info info{four_cc("fowt"), 4 << 20, channels, 48'000, 0, 0};
    const bytes silence(channels * sizeof(float), 0);
    for (int i = 0; i < (field.size.is_short ? 5 : 20); ++i) {
        info.timecode = i;
        fake.send(audio_message(info, silence));
    }
    sleep_for(stay(field));
    fake.leave();
    field.attackers_left();
}

/// Four million empty elements in one text of a kind that a receiver reads itself.
void send_receiver_a_tree(arena& field) {
    posing_sender fake(field, 6102);
    field.attack_begins();
    const std::string_view start = "<qel_multicast_v2>", end = "</qel_multicast_v2>";
    fake.send(text_message(std::string(start) + repeated("<a/>", longest_text - start.size() - end.size()) +
                           std::string(end)));
    sleep_for(stay(field));
    fake.leave();
    field.attackers_left();
}

/// The largest picture that the codec's header can name, all of one grey, so that every macroblock is skipped.
bytes empty_vorq_frame(int width, int height) {
    namespace vorq = Processing::QEL::Codecs::details::vorq;
    const auto encoder = vorq::encoder::create({.width = width,
                                                .height = height,
                                                .input = vorq::input_format::uyvy,
                                                .format = vorq::format_code::yuv422,
                                                .quality = 98,
                                                .extended = true,
                                                .short_dc = true});
    const std::vector<std::uint8_t> line(2 * static_cast<std::size_t>(width), 0x80);
    const vorq::picture grey{{vorq::source_plane{line.data(), 0}}};  // every line is the same one
    bytes frame(8 << 20);
    frame.resize(encoder->encode_progressive(grey, frame));
    if (frame.empty()) throw std::runtime_error("the picture was not coded");
    return frame;
}

/// Frames that are small on the wire and large once decoded, for a host that does not capture video.
void send_empty_pictures(arena& field) {
    constexpr int side = 8192;
    const bytes frame = empty_vorq_frame(side, side);
    posing_sender fake(field, 6105);
    field.attack_begins();
    wire::video_info info{four_cc("VRQ2"),           side, side, 30, 1, 1.0F, wire::frame_format::progressive,
                          wire::video_quality::high, 0,    0,    0};
    for (int i = 0; i < (field.size.is_short ? 4 : 20); ++i) {
        info.timecode = i;
        fake.send(video_message(info, frame));
    }
    field.remark("frames of " + std::to_string(frame.size()) + " bytes");
    sleep_for(stay(field));
    fake.leave();
    field.attackers_left();
}

/// Texts of the greatest size for a host that does not capture them.
void send_unread_texts(arena& field) {
    posing_sender fake(field, 6103);
    field.attack_begins();
    const bytes text = text_message("<a>" + std::string(longest_text - 7, 'x') + "</a>");
    for (int i = 0; i < (field.size.is_short ? 4 : 100); ++i) fake.send(text);
    sleep_for(stay(field));
    fake.leave();
    field.attackers_left();
}

/// Groups that the machine's own services use, and a unicast address, in place of the sender's groups.
void announce_foreign_groups(arena& field) {
    posing_sender fake(field, 6104);
    field.attack_begins();
    fake.send(text_message(R"(<qel_multicast_v2><stream type="vmchq" address="224.0.0.251:5353" id="1"/>)"
                           R"(<stream type="vmclq" address="239.255.255.250:1900" id="2"/>)"
                           R"(<stream type="amc" address=")" +
                           test::two_hosts::address_b() + R"(:5353" id="3"/></qel_multicast_v2>)"));
    sleep_for(stay(field) + 1s);
    const std::string proc = "/proc/" + std::to_string(field.receiving->id()) + "/net/";
    const std::string memberships = test::read_file(proc + "igmp"), sockets = test::read_file(proc + "udp");
    // As the kernel writes them: addresses in the host's byte order, ports in hexadecimal.
    const bool joined =
        memberships.find("FB0000E0") != std::string::npos || memberships.find("FAFFFFEF") != std::string::npos;
    const bool bound = sockets.find(":14E9 ") != std::string::npos || sockets.find(":076C ") != std::string::npos;
    field.expect(!joined, "joined a group of the machine's services");
    field.expect(!bound, "bound a port of the machine's services");
    fake.leave();
    field.attackers_left();
}

/// The TCP sockets of the receiving host, as the kernel lists them, with the bytes that each has received.
struct tcp_socket_entry {
    std::uint16_t local_port = 0;
    std::uint16_t remote_port = 0;
    bool is_listening = false;
    std::uint64_t bytes_received = 0;
};

std::vector<tcp_socket_entry> receiving_host_sockets(arena& field) {
    const auto port = [](const std::string& address) {  // 0 for the "*" of a listening socket's peer
        return static_cast<std::uint16_t>(std::strtoul(address.c_str() + address.rfind(':') + 1, nullptr, 10));
    };
    std::vector<tcp_socket_entry> entries;
    std::istringstream table(field.hosts.b.shell("ss -tinaH"));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string state, unread, unsent, local, remote;
        if (!line.empty() && line.front() != ' ' && line.front() != '\t') {
            fields >> state >> unread >> unsent >> local >> remote;
            if (state == "LISTEN" || state == "ESTAB")
                entries.push_back({port(local), port(remote), state == "LISTEN"});
            continue;
        }
        const std::size_t at = line.find("bytes_received:");
        if (at != std::string::npos && !entries.empty())
            entries.back().bytes_received = std::stoull(line.substr(at + std::strlen("bytes_received:")));
    }
    return entries;
}

/// The ends of the good stream's multi-TCP connections, as anyone on the path sees them.
struct multi_tcp_ports {
    std::uint16_t receiver;  // the receiving host listens on no other
    std::uint16_t sender;    // from which the sender opens every connection
};

/// A receiver listens on one endpoint for the pictures and on another for the sound, which a sender of silent pictures
/// leaves idle: the stream is the connection that has brought the most bytes to a listening port.
multi_tcp_ports multi_tcp_stream(arena& field) {
    const std::vector<tcp_socket_entry> entries = receiving_host_sockets(field);
    const auto is_listening_on = [&](std::uint16_t local_port) {
        return std::ranges::any_of(
            entries, [&](const tcp_socket_entry& each) { return each.is_listening && each.local_port == local_port; });
    };
    const tcp_socket_entry* used = nullptr;
    for (const tcp_socket_entry& each : entries)
        if (!each.is_listening && is_listening_on(each.local_port) &&
            (!used || each.bytes_received > used->bytes_received))
            used = &each;
    if (!used || used->bytes_received == 0) throw std::runtime_error("the stream does not come over multi-TCP");
    return {used->local_port, used->remote_port};
}

/// An address of host a's that is not the good sender's.
constexpr const char* stranger_address = "10.77.0.3";

/// Packets of a stream, as a stranger would write them into a receiver's multi-TCP endpoint.
bytes packet(std::uint16_t sequence, std::size_t payload_size, std::uint16_t announced = 0) {
    const QEL_tcp::packet_header header{
        static_cast<std::uint16_t>(announced != 0 ? announced : QEL_tcp::packet_header::size + payload_size), sequence,
        QEL_tcp::packet_header::first | QEL_tcp::packet_header::last};
    bytes all(QEL_tcp::packet_header::size + payload_size, 0x5a);
    const QEL_tcp::packet_header::bytes written = header.write();
    std::ranges::copy(written, all.begin());
    return all;
}

/// Each stranger that poses as the good sender has an address of its own on host a, in a network that host b reaches
/// over the link.
std::string posing_stranger_address(int index) {
    return "10.78." + std::to_string(index / 250) + '.' + std::to_string(index % 250 + 1);
}

/// Connections from strangers on host a. Those that pose as the good sender connect from the port of its connections,
/// by which a receiver tells senders apart, each from an address of its own.
std::vector<connection> strangers(arena& field, int count, bool pose_as_sender = false) {
    const multi_tcp_ports ports = multi_tcp_stream(field);
    field.hosts.a.shell(std::string("ip address add ") + stranger_address + "/24 dev eth0");
    if (pose_as_sender) {
        std::string addresses;
        for (int i = 0; i < count; ++i) addresses += "address add " + posing_stranger_address(i) + "/16 dev eth0\n";
        field.hosts.a.shell("ip -batch - <<'END'\n" + addresses + "END");
        field.hosts.b.shell("ip route add 10.78.0.0/16 dev eth0");
    }
    std::vector<connection> opened;
    field.hosts.a.run([&] {
        for (int i = 0; i < count; ++i)
            if (auto one = pose_as_sender
                               ? connection::open(test::two_hosts::address_b(), ports.receiver,
                                                  posing_stranger_address(i), ports.sender)
                               : connection::open(test::two_hosts::address_b(), ports.receiver, stranger_address))
                opened.push_back(std::move(*one));
    });
    if (std::ssize(opened) < count)
        field.remark("opened " + std::to_string(opened.size()) + " of " + std::to_string(count) + " connections");
    return opened;
}

/// Each stranger's connection holds a packet that it never finishes.
void hold_unfinished_packets(arena& field) {
    std::vector<connection> opened = strangers(field, field.size.is_short ? 100 : 1000);
    field.attack_begins();
    for (std::size_t i = 0; i < opened.size(); ++i)
        opened[i].write(packet(static_cast<std::uint16_t>(i), 100, QEL_tcp::max_sent_packet_size), 1s);
    sleep_for(stay(field));
    opened.clear();
    field.attackers_left(true);
}

/// Strangers that each write a run of packets numbered after those of the one before. The run that begins just ahead
/// of the stream's own packets takes their numbers.
void number_runs_of_packets(arena& field) {
    constexpr int run_length = 39;
    std::vector<connection> opened = strangers(field, 200, true);
    field.attack_begins();
    for (std::size_t i = 0; i < opened.size(); ++i) {
        bytes run;
        for (int k = 0; k < run_length; ++k) {
            const bytes one = packet(static_cast<std::uint16_t>(i * (run_length + 1) + k + 1), 40);
            run.insert(run.end(), one.begin(), one.end());
        }
        opened[i].write(run, 1s);
    }
    sleep_for(stay(field));
    opened.clear();
    field.attackers_left(true);
}

/// Strangers, each with one packet numbered after the one before, who stay a while. Those that come after the packet
/// that the stream has reached take its place.
void number_packets_by_many(arena& field) {
    std::vector<connection> opened = strangers(field, 1000, true);
    field.attack_begins();
    for (std::size_t i = 0; i < opened.size(); ++i) opened[i].write(packet(static_cast<std::uint16_t>(i), 40), 1s);
    sleep_for(field.size.is_short ? 2s : 10s);
    opened.clear();
    field.attackers_left(true);
}

/// A port-5960 server on the receiving host whose list is as long as a text may be.
void list_too_many_sources(arena& field) {
    std::optional<listening_socket> server =
        field.hosts.b.run([] { return listening_socket(test::two_hosts::address_b(), 5960); });
    field.attack_begins();
    field.receiving->hold_finder(test::two_hosts::address_b());
    std::optional<connection> client = server->accept();
    if (!client) throw std::runtime_error("the finder did not ask");
    std::string list = "<qel><services>";
    for (int i = 0; list.size() < longest_text - 100; ++i)
        list += R"x(<service name="HOST-C (source )x" + std::to_string(i) + R"x()" port="5961"/>)x";
    list += "</services></qel>";
    list.push_back('\0');
    client->write(list);
    sleep_for(stay(field));
    field.remark("listed " + std::to_string(field.receiving->found_sources()) + " sources");
    client.reset();
    server.reset();
    field.receiving->clear();
    field.attackers_left();
}

// Attacks over QUIC. The good stream comes over QUIC unless the case's sender is told otherwise.

/// The UDP sockets of a process's host, as the kernel lists them.
struct udp_socket_entry {
    std::uint32_t local_address;  // in the network's byte order
    std::uint16_t local_port;
    std::uint32_t remote_address;
    std::uint16_t remote_port;
};

std::vector<udp_socket_entry> udp_sockets(pid_t process) {
    std::vector<udp_socket_entry> entries;
    std::istringstream table(test::read_file("/proc/" + std::to_string(process) + "/net/udp"));
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote;
        fields >> slot >> local >> remote;
        // As the kernel writes them: the address as the host reads its four bytes, and the port, in hexadecimal.
        const auto address = [](const std::string& both) {
            return static_cast<std::uint32_t>(std::stoul(both.substr(0, both.find(':')), nullptr, 16));
        };
        const auto port = [](const std::string& both) {
            return static_cast<std::uint16_t>(std::stoul(both.substr(both.find(':') + 1), nullptr, 16));
        };
        entries.push_back({address(local), port(local), address(remote), port(remote)});
    }
    return entries;
}

/// The ends of the good stream's QUIC connection: the receiving host's QUIC port, and the socket from which the sender
/// dialled it.
struct quic_ports {
    std::uint16_t receiver;
    std::uint16_t sender;
};

quic_ports quic_stream(arena& field) {
    const std::uint32_t receiving_host = ::inet_addr(test::two_hosts::address_b().c_str());
    for (const udp_socket_entry& each : udp_sockets(field.sending->id()))
        if (each.remote_address == receiving_host && each.remote_port != 0) return {each.remote_port, each.local_port};
    throw std::runtime_error("the stream does not come over QUIC");
}

/// What the UDP sockets of a process's host have taken so far.
std::int64_t udp_datagrams_received(pid_t process) {
    std::istringstream table(test::read_file("/proc/" + std::to_string(process) + "/net/snmp"));
    std::string names, values;
    while (std::getline(table, names) && std::getline(table, values))
        if (names.starts_with("Udp:")) {
            std::istringstream name_words(names), value_words(values);
            for (std::string name, value; name_words >> name && value_words >> value;)
                if (name == "InDatagrams") return std::stoll(value);
        }
    return 0;
}

wov_quic::address_type quic_address(const std::string& host, std::uint16_t port) {
    wov_quic::address_type address;
    address.set_port(port);
    if (!address.resolve(host)) throw std::runtime_error("not an address: " + host);
    return address;
}

/// The connections of one attacker's on host a to the receiving host's QUIC port, read and written in turn by one
/// thread.
struct quic_crowd {
    explicit quic_crowd(const wov_quic::address_type& to) : port(to) {}

    /// Lets each peer read and send until `done` holds or the time is up; true when it held.
    template <class Condition>
    bool drive(std::chrono::milliseconds limit, Condition done) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            for (quic_peer& each : peers) each.advance(room);
            sleep_for(2ms);
        }
        return true;
    }

    void drive_for(std::chrono::milliseconds time) {
        (void)drive(time, [] { return false; });
    }

    /// Dials `count` connections, `at_once` at a time, and waits for their handshakes. Those refused stay.
    void dial(int count, int at_once) {
        while (std::ssize(peers) < count) {
            for (int i = 0; i < at_once && std::ssize(peers) < count; ++i) peers.emplace_back(port);
            (void)drive(15s, [&] {
                return std::ranges::all_of(
                    peers, [](const quic_peer& each) { return each.is_connected() || each.has_ended(); });
            });
        }
    }

    std::string ended_by_the_victim() const {
        const auto ended = std::ranges::count_if(peers, &quic_peer::has_ended);
        return std::to_string(ended) + " of " + std::to_string(peers.size()) + " connections ended by the victim";
    }

    const wov_quic::address_type port;
    wov_quic::details::receive_buffers room;
    std::list<quic_peer> peers;
};

/// Lets one attacker's connections loose on the receiving host's QUIC port; they leave when `attack` returns.
template <class Attack>
void attack_quic_port(arena& field, Attack attack) {
    quic_crowd crowd(quic_address(test::two_hosts::address_b(), quic_stream(field).receiver));
    field.attack_begins();
    field.hosts.a.run([&] {
        attack(crowd);
        for (quic_peer& each : crowd.peers) each.leave();
    });
    field.attackers_left();
}

/// Connections that open as many streams as the receiving host allows and leave each with a part of what it would
/// carry: the start of the stream, and one byte that came early and waits for those before it.
void hold_quic_streams(arena& field) {
    attack_quic_port(field, [&](quic_crowd& crowd) {
        constexpr int connections = 5, streams_each = 1024;
        crowd.dial(connections, connections);
        crowd.drive_for(300ms);  // for the last word of each handshake
        const bytes start(15, 0x5a), early(1, 0xa5);
        for (quic_peer& each : crowd.peers) {
            if (!each.take_over()) continue;
            for (std::uint64_t stream = 0; stream < streams_each; ++stream) {
                each.write_stream(4 * stream, 0, start);
                each.write_stream(4 * stream, 1000, early);
            }
            each.flush();
            crowd.drive_for(20ms);
        }
        const auto end = std::chrono::steady_clock::now() + 2 * stay(field);
        while (std::chrono::steady_clock::now() < end) {
            crowd.drive_for(200ms);
            for (quic_peer& each : crowd.peers) each.flush();
        }
        field.remark(crowd.ended_by_the_victim());
    });
}

/// Connections beyond the number that a QUIC port serves, each of which completes its handshake and stays idle.
void idle_quic_connections(arena& field) {
    attack_quic_port(field, [&](quic_crowd& crowd) {
        // In small groups, as real clients come: a crowd of handshakes at once would push out the oldest of them.
        crowd.dial(600, 50);
        const auto admitted =
            std::ranges::count_if(crowd.peers, [](const quic_peer& each) { return !each.has_ended(); });
        crowd.drive_for(field.size.is_short ? 2s : 10s);
        field.remark(std::to_string(admitted) + " of " + std::to_string(crowd.peers.size()) + " admitted");
    });
}

/// The number of first packets of handshakes that nobody completes, and how fast they come.
int initials_in_a_flood(const arena& field) { return field.size.is_short ? 2'000 : 20'000; }
constexpr int initials_per_millisecond = 5;

/// First packets of handshakes from one socket, each for a connection of its own, that nobody completes.
void flood_quic_initials(arena& field) {
    const quic_ports ports = quic_stream(field);
    const wov_quic::address_type port = quic_address(test::two_hosts::address_b(), ports.receiver);
    field.attack_begins();
    field.hosts.a.run([&] {
        const auto socket = wov_quic::details::udp_socket::dial({}, port);
        for (int i = 0; i < initials_in_a_flood(field); ++i) {
            const wov_quic::bytes initial = fresh_client_initial(port);
            ::send(socket.number(), initial.data(), initial.size(), 0);
            if (i % initials_per_millisecond == 0) sleep_for(1ms);
        }
    });
    sleep_for(stay(field));
    field.attackers_left();
}

/// A sender's QUIC socket takes datagrams only from the receiving host's port, so the attacker poses as that port:
/// first packets of handshakes, and packets of connections that the sender does not know.
void flood_sender_quic_socket(arena& field) {
    const quic_ports ports = quic_stream(field);
    const std::int64_t received_before = udp_datagrams_received(field.sending->id());
    field.attack_begins();
    field.hosts.b.run([&] {
        const forged_source forger;
        const wov_quic::address_type sender = quic_address(test::two_hosts::address_a(), ports.sender);
        std::minstd_rand noise(7);
        for (int i = 0; i < initials_in_a_flood(field); ++i) {
            wov_quic::bytes datagram = fresh_client_initial(sender);
            if (i % 2 == 1) {
                // A short header with an id that the sender never issued, and whatever follows.
                datagram.resize(40 + noise() % 1160);
                std::ranges::generate(datagram, [&] { return static_cast<std::uint8_t>(noise()); });
                datagram[0] = static_cast<std::uint8_t>(0x40 | (datagram[0] & 0x3f));
            }
            forger.send(test::two_hosts::address_b(), ports.receiver, test::two_hosts::address_a(), ports.sender,
                        datagram);
            if (i % initials_per_millisecond == 0) sleep_for(1ms);
        }
    });
    field.remark("the sending host took " +
                 std::to_string(udp_datagrams_received(field.sending->id()) - received_before) +
                 " UDP datagrams meanwhile");
    sleep_for(stay(field));
    field.attackers_left();
}

// Attacks on a sender.

/// A receiver that comes while the attackers are there.
void expect_newcomer_served(arena& field) {
    field.expect(field.receiving->serves_newcomer(field.url_of_good_sender()), "a new receiver got no picture");
}

/// Texts of one element after another, as long as a text may be, one from each attacker.
void send_sender_trees(arena& field, int attackers) {
    field.attack_begins();
    std::vector<connection> opened = connect_to_sender(field, attackers);
    const bytes text = text_message(repeated("<a/>", longest_text));
    std::vector<std::jthread> writers;
    for (const connection& each : opened) writers.emplace_back([&] { each.write(text, 30s); });
    writers.clear();
    sleep_for(stay(field));
    opened.clear();
    field.attackers_left();
}

void send_one_tree(arena& field) { send_sender_trees(field, 1); }
void send_four_trees(arena& field) { send_sender_trees(field, 4); }
void send_a_hundred_trees(arena& field) { send_sender_trees(field, 100); }

/// Each connection announces the longest text there may be, and sends nothing of it.
void announce_long_texts(arena& field) {
    field.attack_begins();
    std::vector<connection> opened = connect_to_sender(field, field.size.is_short ? 200 : 2000);
    wire::message_header header(wire::message_type::metadata, wire::current_version(wire::message_type::metadata), 8);
    header.set_payload_size(longest_text + 1);
    header.set_scrambled(true);
    for (const connection& each : opened) each.write(header.bytes(), 1s);
    sleep_for(stay(field));
    expect_newcomer_served(field);
    field.remark("the sender counted " + std::to_string(field.sending->sender_connections()) + " receivers");
    opened.clear();
    field.attackers_left();
}

/// Connections that never finish the greeting: each writes a byte a second.
void greet_slowly(arena& field) {
    field.attack_begins();
    std::vector<connection> opened = connect_to_sender(field, 300);
    const bytes greeting = text_message(R"(<qel_version text="3" video="6" audio="4" sdk="6.1.1"/>)");
    const int seconds = field.size.is_short ? 3 : 20;
    for (int second = 0; second < seconds; ++second) {
        for (const connection& each : opened)
            each.write(std::span(greeting).subspan(second % greeting.size(), 1), 100ms);
        sleep_for(1s);
    }
    expect_newcomer_served(field);
    field.remark("the sender counted " + std::to_string(field.sending->sender_connections()) + " receivers");
    opened.clear();
    field.attackers_left();
}

/// Clients of the sending host's port 5960 that connect and never read.
void idle_list_clients(arena& field) {
    field.attack_begins();
    std::vector<connection> opened = connect_to_sender(field, field.size.is_short ? 100 : 1000, 5960);
    sleep_for(field.size.is_short ? 2s : 10s);
    expect_newcomer_served(field);
    opened.clear();
    field.attackers_left();
}

/// A client of port 5960 that never reads, while the list of a machine with many sources keeps changing.
void unread_list_changes(arena& field) {
    std::string groups;
    for (int i = 0; groups.size() < 4000; ++i) groups += "group " + std::to_string(i) + ',';
    groups += "public";
    field.sending->hold_senders(25, "source ", groups);
    // What making and destroying sources costs by itself, the first time, is not the attacker's.
    const int changes = field.size.is_short ? 20 : 400;
    field.sending->change_sources(changes);
    std::vector<connection> opened = connect_to_sender(field, 1, 5960);
    field.attack_begins();
    field.sending->change_sources(changes);
    sleep_for(stay(field));
    opened.clear();
    field.sending->clear();
    field.attackers_left();
}

/// The configuration file is a pipe that nobody writes, where an application looks for it.
test::environment configuration_in_a_pipe() {
    const std::string folder = test::make_temp_dir();
    if (::mkfifo((folder + "qel-config.v1.json").c_str(), 0600) != 0) throw std::runtime_error("no pipe");
    return {{"QEL_CONFIG_DIR", folder}};
}

/// Files of another user's at the paths where the victim may put its log: one for each process id that it may get.
struct planted_logs {
    static constexpr uid_t owner = 65534;  // nobody
    static constexpr int count = 256;
    static constexpr std::string_view content = "theirs\n";

    std::string folder;
    pid_t first = 0;
    std::vector<lib::descriptor> files;  // still open once the victim has replaced them
    std::string skipped;                 // why nothing was planted
};

planted_logs planted;

/// Plants the files in a folder like /tmp, before the victim starts, and has the victim log there. Process ids are
/// given out in order; the hosts' setup takes a few before the victim gets its own.
test::environment log_among_planted_files() {
    planted = {};
    if (::geteuid() != 0) {
        planted.skipped = "skipped: only root can leave a file that another user owns";
        return {};
    }
    planted.folder = test::make_temp_dir();
    ::chmod(planted.folder.c_str(), 01777);
    planted.first = std::stoi(test::read_file("/proc/sys/kernel/ns_last_pid")) + 1;
    for (pid_t id = planted.first; id < planted.first + planted_logs::count; ++id) {
        const std::string path = planted.folder + "qel_log_" + std::to_string(id) + ".txt";
        test::write_file(path, planted_logs::content);
        if (::chown(path.c_str(), planted_logs::owner, planted_logs::owner) != 0 || ::chmod(path.c_str(), 0666) != 0) {
            planted.skipped = "skipped: files cannot be given to another user here";
            return {};
        }
        planted.files.emplace_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    }
    return {{"TMPDIR", planted.folder}, {"qel.log.enable", "true"}};
}

/// Whether the victim wrote into the file planted for it, or kept it as its log.
void check_planted_log(arena& field) {
    field.attack_begins();
    sleep_for(stay(field));
    field.attackers_left();
    if (!planted.skipped.empty()) return field.remark(planted.skipped);

    const std::vector<lib::descriptor> files = std::move(planted.files);
    const pid_t victim = field.sending->id();
    const std::ptrdiff_t index = victim - planted.first;
    if (index < 0 || index >= std::ssize(files))
        return field.expect(false, "no file was planted for process " + std::to_string(victim));
    const lib::descriptor& theirs = files[static_cast<std::size_t>(index)];
    struct stat planted_status {};
    ::fstat(theirs.get(), &planted_status);
    std::string kept(planted_logs::content.size() + 1, '\0');
    kept.resize(static_cast<std::size_t>(std::max<ssize_t>(::pread(theirs.get(), kept.data(), kept.size(), 0), 0)));
    field.expect(kept == planted_logs::content && planted_status.st_uid == planted_logs::owner,
                 "wrote into the planted file");

    struct stat log_status {};
    const std::string log = planted.folder + "qel_log_" + std::to_string(victim) + ".txt";
    if (::lstat(log.c_str(), &log_status) != 0) return field.remark("nothing logged");
    const bool is_planted = log_status.st_ino == planted_status.st_ino;
    const bool is_own = log_status.st_uid == ::geteuid() && log_status.st_nlink == 1;
    field.expect(!is_planted, "kept the planted file as its log");
    field.expect(is_own, "logs into a file that is not its own");
    if (!is_planted && is_own)
        field.remark("logged " + std::to_string(std::ranges::count(test::read_file(log), '\n')) +
                     " lines into a file of its own");
}

/// What the case measures is whether the victim started; the stream beside it shows that it works.
void stand_by(arena& field) {
    field.attack_begins();
    sleep_for(stay(field));
    field.attackers_left();
}

struct hostile_case {
    std::string_view name;
    aimed_at target;
    int attackers;
    void (*attack)(arena&);
    bool is_in_short_form = true;
    const char* sender_json = "";
    test::environment (*surroundings)() = nullptr;  // of the victim
};

constexpr const char* over_multi_tcp = R"({"qel": {"rudp": {"send": {"enable": false}}}})";

constexpr hostile_case cases[] = {
    {"1 silent audio", aimed_at::receiver, 1, send_silent_audio},
    {"2 parse tree, receiver", aimed_at::receiver, 1, send_receiver_a_tree, false},
    {"2 parse tree, sender", aimed_at::sender, 1, send_one_tree},
    {"2 parse trees, four senders", aimed_at::sender, 4, send_four_trees, false},
    {"2 parse trees, a hundred", aimed_at::sender, 100, send_a_hundred_trees, false},
    {"3 announced texts", aimed_at::sender, 1, announce_long_texts},
    {"3 slow greetings", aimed_at::sender, 300, greet_slowly, false},
    {"4 empty pictures", aimed_at::receiver, 1, send_empty_pictures},
    {"5 idle list clients", aimed_at::sender, 1, idle_list_clients},
    {"5 unread list changes", aimed_at::sender, 1, unread_list_changes, false},
    {"6 long source list", aimed_at::receiver, 1, list_too_many_sources},
    {"7 unfinished packets", aimed_at::receiver, 1, hold_unfinished_packets, false, over_multi_tcp},
    {"7 runs of packets ahead", aimed_at::receiver, 1, number_runs_of_packets, true, over_multi_tcp},
    {"7 a thousand strangers", aimed_at::receiver, 1000, number_packets_by_many, false, over_multi_tcp},
    {"8 unfinished QUIC streams", aimed_at::receiver, 1, hold_quic_streams},
    {"8 idle QUIC connections", aimed_at::receiver, 1, idle_quic_connections},
    {"8 QUIC handshakes begun", aimed_at::receiver, 1, flood_quic_initials},
    {"8 QUIC datagrams at a sender", aimed_at::sender, 1, flood_sender_quic_socket},
    {"9 configuration in a pipe", aimed_at::sender, 1, stand_by, true, "", configuration_in_a_pipe},
    {"9 planted log file", aimed_at::sender, 1, check_planted_log, true, "", log_among_planted_files},
    {"10 unread texts", aimed_at::receiver, 1, send_unread_texts, false},
    {"11 foreign groups", aimed_at::receiver, 1, announce_foreign_groups},
    {"12 H.264 of 15360x15360", aimed_at::receiver, 1, send_huge_h264_parameter_sets},
    {"12 H.264 noise behind 8192x8192", aimed_at::receiver, 1, send_noise_behind_h264_parameter_sets},
    {"12 HEVC of 8192x4320", aimed_at::receiver, 1, send_small_hevc_of_8k},
    {"12 H.264 keeping sixteen deep references", aimed_at::receiver, 1, send_deep_h264_with_many_references},
    {"13 route back to itself", aimed_at::receiver, 1, route_back_to_itself},
    {"14 halves of texts from one address", aimed_at::sender, 1, hold_halves_of_texts},
    {"15 receivers from one address", aimed_at::sender, 1, crowd_control_connections},
    {"16 list clients from one address", aimed_at::sender, 1, crowd_list_clients},
    {"17 dedicated server adds without end", aimed_at::receiver, 1, add_sources_without_end},
    {"17 port-5960 list flood", aimed_at::receiver, 1, flood_lists},
    {"18 halves of pictures from one address", aimed_at::receiver, 1, hold_halves_of_pictures},
    {"19 unfinished transport pictures from one address", aimed_at::receiver, 1, hold_unfinished_transport_messages},
    {"20 QUIC streams ahead from one address", aimed_at::receiver, 1, send_quic_streams_ahead},
};

bool run(const hostile_case& chosen, const form& size) {
    std::optional<arena> field;
    try {
        field.emplace(chosen.target, size, chosen.attackers, chosen.sender_json,
                      chosen.surroundings ? chosen.surroundings() : test::environment{});
        chosen.attack(*field);
    } catch (const std::exception& error) {
        if (!field) {
            std::cout << "| " << chosen.name << " | " << chosen.attackers << " | | | | | | | **failed** | "
                      << error.what() << " |" << std::endl;
            return false;
        }
        field->expect(false, error.what());
    }
    return field->finish(chosen.name);
}

}  // namespace

bool soak(std::string_view filter, const form& size) {
    std::cout
        << "| case | attackers | resident MiB before | peak | after | threads before / peak / after | frames | lost "
           "| | remarks |\n|---|---|---|---|---|---|---|---|---|---|"
        << std::endl;
    bool passed = true;
    for (const hostile_case& each : cases)
        if (each.name.find(filter) != std::string_view::npos && (each.is_in_short_form || !size.is_short))
            passed &= run(each, size);
    return passed;
}

}  // namespace hostile
