// Input: a byte of transport switches, then steps as a receiver takes them: its link to the sender opens or closes,
// the host asks for streams or changes the quality, a line comes from the sender, a message comes by a transport, the
// losers are closed. Whether each endpoint opens, and whether a group can be joined, is the next byte of the input.
//
// The endpoints are stand-ins that open no socket. Besides not crashing, a plain table of what the receiver was asked
// and told holds: a group is joined only for a wanted stream, on a link that lets multicast through, and only the
// group that the sender last announced for that stream at the host's quality; after a failed join the stream asks
// again without multicast and joins nothing more on that link; offers name exactly the endpoints that opened for
// them; the first transport that delivers a stream keeps it, and the others close; an endpoint lives only while the
// table holds it, so nothing of a closed link or of an unwanted stream stays open.
#include <functional>
#include <map>

#include "fuzz/input.h"
#include "recv/frames/receiver_output.h"
#include "recv/native/endpoint_table.h"
#include "wire/info_blocks.h"

namespace {

using namespace qel::reference::recv;
using fuzz::require;
using wire::transport_kind;

constexpr std::size_t transport_count = static_cast<std::size_t>(transport_kind::quic) + 1;
constexpr std::size_t index_of(transport_kind kind) { return static_cast<std::size_t>(kind); }

enum stream_index : std::size_t { video, audio };
constexpr std::array<const char*, 2> stream_names{"video", "audio"};

stream_index stream_named(const char* name) { return std::string_view(name) == "audio" ? audio : video; }

/// A stand-in for a transport, on a port of its own.
class fake_transport final : public wire::receive_transport {
public:
    explicit fake_transport(std::uint16_t port) : port_(port) {}
    std::uint16_t port() const override { return port_; }

private:
    std::uint16_t port_;
};

struct live_endpoint {
    stream_index stream;
    transport_kind kind;
};

/// What the receiver has asked and been told, and what the table should hold for it.
struct model {
    struct stream {
        bool wanted = false;
        bool may_multicast = false;
        bool failed_join = false;  // since it was last asked for again
        std::optional<transport_kind> settled;
        std::array<const tcp_udp_stream*, transport_count> slots{};
        std::array<std::uint32_t, transport_count> ids{};  // of the endpoints opened
    };

    fuzz::input* input = nullptr;
    bool link_open = false;
    bool multicast = false;
    multicast_group low_quality, high_quality, audio_group;
    std::function<bool()> quality_low;
    std::array<stream, 2> streams;
    std::vector<const tcp_udp_stream*> retired;
    std::map<const tcp_udp_stream*, live_endpoint> live;
    std::uint16_t next_port = 7000;

    void forget(const tcp_udp_stream* ended) {
        for (stream& one : streams) std::ranges::replace(one.slots, ended, nullptr);
        std::erase(retired, ended);
    }

    void check_holds_only_what_it_should() const {
        for (const auto& [endpoint, where] : live)
            require(streams[where.stream].slots[index_of(where.kind)] == endpoint ||
                    std::ranges::find(retired, endpoint) != retired.end());
    }
};

model* current = nullptr;

bool opens() { return current->input->number<std::uint8_t>() % 4 != 0; }

}  // namespace

namespace qel::reference::recv {

std::unique_ptr<tcp_udp_stream> tcp_udp_stream::create_stream(listener& owner, const char* stream, transport_kind kind,
                                                              std::uint32_t stream_id, const network::subnet_list&,
                                                              std::shared_ptr<memory::budget_share>) {
    require(kind == transport_kind::udp_unicast || kind == transport_kind::multi_tcp || kind == transport_kind::quic);
    model::stream& one = current->streams[stream_named(stream)];
    require(current->link_open && one.wanted);
    if (!opens()) return nullptr;
    auto endpoint = std::make_unique<tcp_udp_stream>(owner, stream, kind);
    endpoint->transport_ = std::make_unique<fake_transport>(current->next_port++);
    one.slots[index_of(kind)] = endpoint.get();
    one.ids[index_of(kind)] = stream_id;
    return endpoint;
}

std::unique_ptr<tcp_udp_stream> tcp_udp_stream::create_udp_stream(listener& owner, const char* stream,
                                                                  const multicast_group& group,
                                                                  std::error_code& failure,
                                                                  std::shared_ptr<memory::budget_share>) {
    failure.clear();
    const stream_index which = stream_named(stream);
    model::stream& one = current->streams[which];
    require(one.wanted && one.may_multicast);
    const multicast_group& announced = which == audio           ? current->audio_group
                                       : current->quality_low() ? current->low_quality
                                                                : current->high_quality;
    require(group == announced);

    const std::optional<group_endpoint> at = group_to_join(group.address);
    if (!at || !is_joinable_group(at->address)) return nullptr;
    switch (current->input->number<std::uint8_t>() % 4) {
        case 0:
            failure = std::make_error_code(std::errc::no_such_device);
            one.may_multicast = false;
            one.failed_join = true;
            return nullptr;
        case 1: return nullptr;  // a transport that can't tell why
        default: break;
    }
    auto endpoint = std::make_unique<tcp_udp_stream>(owner, stream, transport_kind::udp_multicast);
    endpoint->transport_ = std::make_unique<fake_transport>(0);
    one.slots[index_of(transport_kind::udp_multicast)] = endpoint.get();
    return endpoint;
}

tcp_udp_stream::tcp_udp_stream(listener& owner, const char* stream, transport_kind kind,
                               std::shared_ptr<memory::budget_share>)
    : message_assembler(kind, [&owner, kind](const wire::message_ptr& message) { owner.on_packet(message, kind); }),
      owner_(owner),
      stream_(stream),
      kind_(kind) {
    current->live.emplace(this, live_endpoint{stream_named(stream), kind});
}

tcp_udp_stream::~tcp_udp_stream() {
    require(current->live.erase(this) == 1);
    current->forget(this);
}

bool tcp_udp_stream::begin_message(std::uint32_t size) { return message_assembler::begin_message(size); }

}  // namespace qel::reference::recv

namespace {

struct no_listener final : tcp_udp_stream::listener {
    void on_first_data(transport_kind, const char*) override {}
    void on_packet(const wire::message_ptr&, transport_kind) override {}
    void on_transport_ended(const tcp_udp_stream&) override {}
};

/// The switches that decide which transports a receiver offers, from the bits of a byte.
std::string switches_json(std::uint8_t bits) {
    constexpr std::array<const char*, 6> keys{"qel.unicast.recv.enable", "qel.unicast.recv.loopback",
                                              "qel.tcp.recv.enable",     "qel.tcp.recv.loopback",
                                              "qel.rudp.recv.enable",    "qel.rudp.recv.loopback"};
    std::string json = "{";
    for (std::size_t bit = 0; bit < keys.size(); ++bit)
        json += std::string(bit == 0 ? "" : ", ") + '"' + keys[bit] + "\": " + ((bits >> bit & 1) ? "true" : "false");
    return json + "}";
}

void expect_closed(model& expected, stream_index which) {
    model::stream& one = expected.streams[which];
    require(std::ranges::all_of(one.slots, [](const tcp_udp_stream* slot) { return slot == nullptr; }));
    require(expected.retired.empty());
    one.wanted = false;
    one.settled.reset();
}

/// What the table offers for a stream that is newly wanted: its multicast, and each endpoint that opened for it.
void check_offers(const model::stream& one, const char* name, const attribute_list& offers, std::size_t& checked) {
    const auto offered = [&](const std::string& attribute, const std::string& value) {
        const bool found = std::ranges::find(offers, std::pair(std::string(name) + attribute, value)) != offers.end();
        checked += found;
        return found;
    };
    if (one.may_multicast) require(offered("_multicast_v2", "true"));
    const auto check = [&](transport_kind kind, const char* port_attribute, const char* id_attribute) {
        const tcp_udp_stream* opened = one.slots[index_of(kind)];
        if (!opened) return;
        require(offered(port_attribute, std::to_string(opened->port())));
        if (id_attribute) require(offered(id_attribute, std::to_string(one.ids[index_of(kind)])));
    };
    check(transport_kind::udp_unicast, "_unicast_port_v2", "_unicast_id_v2");
    check(transport_kind::multi_tcp, "_tcp_port_v1", nullptr);
    check(transport_kind::quic, "_quic_port_v1", "_quic_id_v1");
}

void negotiate(endpoint_table& table, model& expected, stream_request request) {
    const std::array<bool, 2> wanted{request.video, request.audio};
    std::array<bool, 2> newly{};
    for (const stream_index which : {video, audio}) {
        model::stream& one = expected.streams[which];
        newly[which] = wanted[which] && !one.wanted;
        one.wanted = one.wanted || newly[which];
    }
    const attribute_list offers = table.negotiate(request);
    std::size_t checked = 0;
    for (const stream_index which : {video, audio}) {
        if (!wanted[which])
            expect_closed(expected, which);
        else if (newly[which])
            check_offers(expected.streams[which], stream_names[which], offers, checked);
        expected.streams[which].failed_join &= !newly[which];  // that offer already goes without multicast
    }
    require(checked == offers.size());
}

/// The streams that the table asks for again, since their groups could not be joined.
void check_asked_again(model& expected, stream_request asked) {
    for (const stream_index which : {video, audio}) {
        model::stream& one = expected.streams[which];
        const bool must = std::exchange(one.failed_join, false) && one.wanted &&
                          (!one.settled || one.settled == transport_kind::udp_multicast);
        require((which == video ? asked.video : asked.audio) == must);
    }
}

void settle(endpoint_table& table, model& expected, wire::message_type type, transport_kind via) {
    bool left_losers = false;
    if (type == wire::message_type::video || type == wire::message_type::audio) {
        model::stream& one = expected.streams[type == wire::message_type::video ? video : audio];
        if (via == transport_kind::single_tcp || one.slots[index_of(via)]) {
            one.settled = via;
            for (const tcp_udp_stream*& slot : one.slots)
                if (slot && slot != one.slots[index_of(via)]) {
                    expected.retired.push_back(std::exchange(slot, nullptr));
                    left_losers = true;
                }
        }
    }
    require(table.settle(type, via) == left_losers);
}

void check_carried(endpoint_table& table, const model& expected) {
    for (const auto& [endpoint, where] : expected.live) {
        const model::stream& one = expected.streams[where.stream];
        require(table.carries_a_stream(*endpoint) ==
                (one.settled == where.kind && one.slots[index_of(where.kind)] == endpoint));
    }
}

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::input input({data, size});
    const config::configuration configuration =
        config::configuration::from_json(switches_json(input.number<std::uint8_t>()).c_str());
    host_choices choices(QELlib_recv_bandwidth_highest);
    const std::shared_ptr<config::logger> logger = config::logger::get("fuzz");
    capture_signal signal;
    receiver_output output(signal);
    received_status status(output, 1);
    no_listener owner;

    model expected;
    expected.input = &input;
    expected.quality_low = [&choices] { return choices.is_quality_low(); };
    current = &expected;
    {
        const network::subnet_list adapters;
        endpoint_table table(owner, {configuration, choices, *logger, "HOST (fuzz)", &choices}, "SOURCE", "SOURCE",
                             adapters);
        while (!input.empty()) {
            const std::uint8_t step = input.number<std::uint8_t>();
            const std::uint8_t argument = input.number<std::uint8_t>();
            switch (step % 8) {
                case 0:
                    if (expected.link_open) break;
                    expected.link_open = true;
                    expected.multicast = (argument & 2) != 0;
                    for (model::stream& one : expected.streams) {
                        one.may_multicast = expected.multicast;
                        one.failed_join = false;
                    }
                    table.open_link({.is_loopback = (argument & 1) != 0, .multicast = expected.multicast});
                    break;
                case 1:
                    table.close_link();
                    expect_closed(expected, video);
                    expect_closed(expected, audio);
                    expected.link_open = false;
                    expected.low_quality = expected.high_quality = expected.audio_group = {};
                    break;
                case 2:
                    // A receiver asks for streams only while it is connected.
                    if (!expected.link_open) break;
                    negotiate(
                        table, expected,
                        {.video = (argument & 1) != 0, .audio = (argument & 2) != 0, .text = (argument & 4) != 0});
                    break;
                case 3: {
                    // Announcements may still be read from a link that has just closed.
                    const metadata_outcome outcome =
                        status.handle(*wire::metadata_info{0, fuzz::as_text(input.line())}.to_message());
                    if (!outcome.multicast) break;
                    expected.low_quality = outcome.multicast->low_quality_video.value_or(expected.low_quality);
                    expected.high_quality = outcome.multicast->high_quality_video.value_or(expected.high_quality);
                    expected.audio_group = outcome.multicast->audio.value_or(expected.audio_group);
                    check_asked_again(expected, table.set_groups(*outcome.multicast));
                    break;
                }
                case 4:
                    if (!expected.link_open) break;
                    choices.set_quality((argument & 1) != 0);
                    check_asked_again(expected, table.follow_quality());
                    break;
                case 5:
                    table.close_retired();
                    require(expected.retired.empty());
                    break;
                default:
                    settle(table, expected, static_cast<wire::message_type>(argument % 3),
                           static_cast<transport_kind>(argument / 3 % transport_count));
                    break;
            }
            expected.check_holds_only_what_it_should();
            check_carried(table, expected);
        }
    }
    require(expected.live.empty());
    current = nullptr;
    return 0;
}
