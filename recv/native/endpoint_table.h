#pragma once

#include <array>
#include <mutex>

#include "recv/native/tcp_udp_stream.h"
#include "recv/recv_settings.h"

namespace qel::reference::recv {

/// A native receiver's endpoints, by stream and transport. Every transport is offered for a stream; the first that
/// delivers keeps its endpoint, and the others close. A stream whose multicast group can't be joined is asked for
/// again without multicast, which the sender would otherwise keep sending it by.
///
/// Closing an endpoint joins its thread, so transport threads only `settle`, which takes `slots_mutex_` for a moment.
/// All else holds `change_mutex_` throughout, and never opens or closes an endpoint under `slots_mutex_`.
class endpoint_table {
public:
    struct link {
        bool is_loopback = false;
        bool multicast = false;
        /// What the sender's streams hold on their way draws on it, as its control connection does.
        std::shared_ptr<memory::budget_share> share{};
    };

    /// What the table reads of its handle's settings. Each part must outlive the table.
    struct handle_parts {
        const config::configuration& configuration;
        const host_choices& choices;
        const config::logger& logger;
        std::string_view receiver_name;
        const void* handle;  // tells the stream ids of the process's receivers apart
    };

    /// `adapters` must outlive the table. `log_name` names the source in log lines.
    endpoint_table(tcp_udp_stream::listener& owner, const recv_settings& settings, const std::string& source_name,
                   std::string log_name, const network::subnet_list& adapters)
        : endpoint_table(owner,
                         {settings.configuration, settings.choices, *settings.logger, settings.display_name, &settings},
                         source_name, std::move(log_name), adapters) {}
    endpoint_table(tcp_udp_stream::listener& owner, const handle_parts& settings, std::string_view source_name,
                   std::string log_name, const network::subnet_list& adapters);

    /// A connection to the sender begins, or ends with all endpoints and groups.
    void open_link(link to_sender);
    void close_link();

    /// Closes the streams that are not wanted and opens the newly wanted ones. Returns the attributes that offer these.
    attribute_list negotiate(stream_request request);

    /// These two return the streams to ask for again, without multicast, since their groups could not be joined.
    stream_request set_groups(const multicast_announcement& announced);
    /// Moves to the multicast group of the quality that the host has chosen.
    stream_request follow_quality();

    /// A message has come by that transport. True when this left losers for `close_retired`.
    bool settle(wire::message_type type, wire::transport_kind via);
    void close_retired();

    /// Whether a stream has come by that endpoint and keeps to it. Any thread.
    bool carries_a_stream(const tcp_udp_stream& ended);

private:
    static constexpr std::size_t transport_count = static_cast<std::size_t>(wire::transport_kind::quic) + 1;

    using endpoint = std::unique_ptr<tcp_udp_stream>;
    template <class T>
    using by_transport = std::array<T, transport_count>;

    struct stream {
        const char* name;
        bool wanted = false;
        bool may_multicast = false;   // over this link, and its group could be joined
        bool lost_multicast = false;  // since it was last offered
        multicast_group joined{};
        std::optional<wire::transport_kind> settled{};  // guarded by `slots_mutex_`
        by_transport<std::uint32_t> ids{};
        by_transport<endpoint> slots{};  // guarded by `slots_mutex_`
    };

    void negotiate(stream& one, bool wanted, attribute_list& offers);
    void offer_transports(stream& one, attribute_list& offers);
    void join_group(stream& one);
    void give_up_multicast(stream& one, const multicast_group& group, std::error_code failure);
    stream_request take_lost_multicast();
    void close(stream& one);

    /// The caller holds `slots_mutex_`. For a stream that comes over the control connection though it was offered more.
    void log_fallback(const stream& one, std::span<const endpoint> unused) const;

    /// Returns the endpoint that was there.
    endpoint put(stream& one, wire::transport_kind kind, endpoint fresh);
    bool is_open(const stream& one, wire::transport_kind kind);
    void destroy_retired();

    tcp_udp_stream::listener& owner_;
    const handle_parts settings_;
    const std::string log_name_;
    const network::subnet_list& adapters_;

    std::mutex change_mutex_;
    link link_;
    multicast_group low_quality_group_, high_quality_group_, audio_group_;
    stream video_{"video"}, audio_{"audio"};

    std::mutex slots_mutex_;
    std::vector<endpoint> retired_;
};

}  // namespace qel::reference::recv
