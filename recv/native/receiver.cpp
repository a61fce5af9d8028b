#include "recv/native/receiver.h"

#include <algorithm>

#include "core/network/endpoint.h"
#include "core/text/strings.h"
#include "wire/info_blocks.h"
#include "wire/udp/transport.h"

namespace qel::reference::recv {
namespace {

using priority = outgoing_queue::priority;

constexpr std::chrono::milliseconds short_pause{5}, medium_pause{25}, long_pause{500};

/// About a second of them. Keeping up that pace for a sender that stays down would cost 4 % of a core.
constexpr int quick_attempts = 200;

/// What a link to `sender` draws on of the process's budget: the share of the sender's address, on which every link to
/// that address draws, whichever receiver of the process makes it and whichever route led there. A sender on this
/// machine, which is reached over the loopback interface, is no stranger, and the many receivers of a multiviewer that
/// it serves are real: each of its links has a share of its own.
std::shared_ptr<memory::budget_share> share_of(source_address sender) {
    const asio::ip::address_v4 address = network::from_network_order(sender.address);
    if (address.is_loopback())
        return std::make_shared<memory::budget_share>(memory::address_share_bytes, memory::peer_budget::process(),
                                                      memory::widest_address_share_bytes);
    return memory::address_shares::process().of(address);
}

}  // namespace

receiver::receiver(recv_settings& settings, std::string source_name, source_address address, int failover_depth,
                   route_hop hop)
    : settings_(settings),
      source_name_(std::move(source_name)),
      log_name_(source_name_.empty() ? address.to_text() : source_name_),
      output_(std::make_shared<receiver_output>(settings.captures)),
      network_(settings.configuration),
      target_(address),
      endpoints_(*this, settings, source_name_, log_name_, network_.allowed()),
      redirection_(settings, failover_depth, hop, [this] { outgoing_.wake(); }),
      input_(*this, settings, *output_, failover_depth),
      reconnect_thread_("qelr:reconn", [this](const std::stop_token& stop) { connect_and_serve(stop); }) {}

std::shared_ptr<receiver_output> receiver::output() const {
    return redirection_.nested().use([](abstract_receiver& nested) { return nested.output(); },
                                     [this] { return is_routed() ? nullptr : output_; });
}

bool receiver::is_connected() const {
    return connected_ || redirection_.nested().use([](abstract_receiver& nested) { return nested.is_connected(); });
}

bool receiver::send_metadata(std::string_view text, std::int64_t timecode) {
    return redirection_.nested().use(
        [&](abstract_receiver& nested) { return nested.send_metadata(text, timecode); },
        [&] { return connected_ && !is_routed() && queue_text(text, timecode, priority::normal); });
}

void receiver::announce_choices() {
    redirection_.nested().use([](abstract_receiver& nested) { nested.announce_choices(); });
    const std::scoped_lock lock(greeting_mutex_);
    if (connected_) queue_news();
}

void receiver::queue_news() {
    const host_choices::news fresh = settings_.choices.take_news(told_, is_routed());
    stream_request withdrawn;
    if (fresh.quality) {
        withdrawn = endpoints_.follow_quality();
        queue_text(*fresh.quality, 0, priority::essential);
    }
    if (fresh.streams) queue_streams(*fresh.streams);
    ask_again(withdrawn);
    for (const std::string& text : fresh.texts) queue_text(text, 0, priority::essential);
}

void receiver::queue_streams(stream_request request) {
    attribute_list offers = endpoints_.negotiate(request);
    // What the host does with compressed frames is unknown, so they must keep to the plainest form of Vorq.
    if (!settings_.options.passes_compressed())
        offers.insert(offers.begin(), {{"vrq_skip_block", "true"}, {"vrq_short_dc", "true"}});
    queue_text(streams_text(request, offers), 0, priority::essential);
}

// The sender reads a stream's transports only when it is switched on.
void receiver::ask_again(stream_request withdrawn) {
    if (!connected_ || !told_.streams) return;
    const stream_request wanted = *told_.streams;
    const stream_request without{
        .video = wanted.video && !withdrawn.video, .audio = wanted.audio && !withdrawn.audio, .text = wanted.text};
    if (without == wanted) return;
    queue_streams(without);
    queue_streams(wanted);
}

void receiver::on_multicast_announcement(const multicast_announcement& groups) {
    const stream_request withdrawn = endpoints_.set_groups(groups);
    if (!withdrawn.video && !withdrawn.audio) return;
    const std::scoped_lock lock(greeting_mutex_);
    ask_again(withdrawn);
}

bool receiver::queue_text(std::string_view text, std::int64_t timecode, priority kind) {
    if (decoder_options::is_concerned_by(text)) {
        const std::optional<decoder_options> options = decoder_options::parse(text);
        if (options) input_.configure_decoder(*options);
        return options.has_value();
    }
    if (text.size() >= wire::max_text_size) return false;  // the sender would hang up
    return outgoing_.push(wire::metadata_info{timecode, text}.to_message(input_.sender_version()), kind);
}

void receiver::request_keyframe() {
    if (connected_) queue_text(keyframe_request_text, 0, priority::normal);
}

void receiver::on_routing(const source_target& target) {
    if (leads_back(target)) return;
    redirection_.route_to(target);
    if (is_routed()) output_->flush();
    announce_choices();
}

void receiver::on_first_data(wire::transport_kind via, const char* stream) {
    settings_.logger->write(config::log_level::info, "%s receiving via %s (%s)", log_name_.c_str(), transport_name(via),
                            stream);
}

void receiver::on_packet(const wire::message_ptr& message, wire::transport_kind via) {
    const bool has_losers = endpoints_.settle(message->type(), via);
    input_.dispatch_packet(message);
    if (has_losers) outgoing_.wake();
}

// The sender's end of the stream has broken down with it, or soon will: a connection that ends takes every stream
// with it, and silence that ends one leaves the sender's as silent. Starting over asks for the streams afresh, and
// where the sender has gone the failover target takes over.
void receiver::on_transport_ended(const tcp_udp_stream& ended) {
    if (!endpoints_.carries_a_stream(ended)) return;
    stream_lost_ = true;
    outgoing_.wake();
}

void receiver::on_control_packet(const wire::message_ptr& message) {
    if (!message) return outgoing_.wake();
    const bool is_media = message->type() == wire::message_type::video || message->type() == wire::message_type::audio;
    // Once for the receiver: whichever stream comes first, the other may still come another way.
    if (is_media && !single_tcp_logged_.exchange(true))
        settings_.logger->write(config::log_level::info, "%s receiving via single-TCP", log_name_.c_str());
    on_packet(message, wire::transport_kind::single_tcp);
}

void receiver::connect_and_serve(const std::stop_token& stop) {
    if (const auto listed = source_name_.empty() ? std::nullopt : settings_.finder.find_source(source_name_))
        target_ = source_address::parse(listed->url);

    if (target_) {
        const std::scoped_lock lock(greeting_mutex_);
        sender_ = {*target_, network_.route_to(*target_)};
    }
    const connection::outcome result =
        target_ ? lib::guarded(connection::outcome::failed, [&] { return attempt(sender_[1], stop); })
                : connection::outcome::timed_out;
    end_connection();

    // By now the address may be another sender's, so a source with a name has to be found again.
    if (!source_name_.empty()) target_.reset();
    if (result != connection::outcome::connected && !stop.stop_requested()) try_route();
    redirection_.follow_requested_hop();
    // A sender whose messages the receiver cannot hold would have it connect and be refused again at once.
    const bool hurries = (result != connection::outcome::timed_out && !std::exchange(was_refused_, false)) ||
                         redirection_.has_failed_over();
    failed_attempts_ = result == connection::outcome::connected ? 0 : std::min(failed_attempts_ + 1, quick_attempts);
    outgoing_.pause(!hurries ? long_pause : failed_attempts_ < quick_attempts ? short_pause : medium_pause, stop);
}

bool receiver::leads_back(const source_target& target) {
    const std::optional<source_address> address = source_address::parse(target.url);
    const std::scoped_lock lock(greeting_mutex_);
    return address && std::ranges::find(sender_, *address) != sender_.end();
}

connection::outcome receiver::attempt(source_address sender, const std::stop_token& stop) {
    const std::shared_ptr<memory::budget_share> share = share_of(sender);
    connection link(network_.local_address_for(sender), *share, stop);
    const connection::outcome result = link.connect(sender);
    if (result == connection::outcome::connected) serve(link, sender, share, stop);
    return result;
}

void receiver::serve(connection& link, source_address sender, const std::shared_ptr<memory::budget_share>& share,
                     const std::stop_token& stop) {
    redirection_.end_failover();
    std::error_code no_route;
    const bool multicast = network_.multicast_reaches_from(sender, no_route);
    if (no_route && !std::exchange(told_no_multicast_route_, true))
        settings_.logger->write(config::log_level::warning,
                                "%s: not asking for multicast, since there is no route for %s: %s (errno %d); %s",
                                log_name_.c_str(), network_.probe_group().c_str(), no_route.message().c_str(),
                                no_route.value(), QEL_multicast::missing_route_advice);
    stream_lost_ = false;
    endpoints_.open_link({.is_loopback = is_loopback(sender), .multicast = multicast, .share = share});
    settings_.logger->write(config::log_level::info, "connected to %s @ %s", log_name_.c_str(),
                            sender.to_text().c_str());
    greet(share);
    link.start_reading([this](const wire::message_ptr& message) { on_control_packet(message); });

    while (link.is_alive() && !stream_lost_) {
        if (const wire::message_ptr message = outgoing_.pop(stop)) {
            link.send(*message);
        } else {
            redirection_.follow_requested_hop();
            endpoints_.close_retired();
        }
    }
    was_refused_ = link.has_refused();
    if (const std::optional<connection::ending> ended = link.how_it_ended())
        settings_.logger->write(ended->is_failure ? config::log_level::warning : config::log_level::info,
                                "%s: the control connection ended: %s", log_name_.c_str(), ended->why.c_str());
    settings_.logger->write(config::log_level::info, "disconnected from %s%s", log_name_.c_str(),
                            was_refused_ ? ", whose message it could not hold" : "");
}

void receiver::greet(const std::shared_ptr<memory::budget_share>& share) {
    input_.flush();
    input_.begin_link(share);
    const std::scoped_lock lock(greeting_mutex_);
    outgoing_.clear();
    // Every sender reads version 1.
    outgoing_.push(wire::metadata_info{0, native_version_text()}.to_message(1), priority::essential);
    if (!settings_.display_name.empty()) queue_text(identify_text(settings_.display_name), 0, priority::essential);
    told_ = {};
    queue_news();
    connected_ = true;
}

void receiver::end_connection() {
    {
        const std::scoped_lock lock(greeting_mutex_);
        connected_ = false;
        endpoints_.close_link();
    }
    input_.end_stream();
}

void receiver::try_route() {
    if (redirection_.is_active()) return;
    const source_target failover = redirection_.failover();
    if (failover.empty() || (!failover.name.empty() && strings::equal_ignoring_case(failover.name, source_name_)))
        return;
    if (target_) {
        const std::optional<source_address> address = source_address::parse(failover.url);
        if (address && network_.route_to(*address) == network_.route_to(*target_)) return;
    }
    redirection_.fail_over_to(failover);
}

}  // namespace qel::reference::recv
