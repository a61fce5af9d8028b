/*
 * Packs video, audio and metadata into messages and hands them to one server. Plain video goes
 * through the encoder, which calls back with each pack; compressed video is packed directly, from
 * a pool chosen by quality; audio and metadata are wrapped as a single message. The server in turn
 * calls back into the sender for encoder flags, pool trimming and remaking a pack, so the encoders
 * and pools must exist before it and outlast it.
 */
#include "send/sender.h"

#include "core/fourcc.h"
#include "send/audio_message.h"
#include "send/server/multicast_senders.h"

namespace qel::reference::send {
namespace {

using config::log_level;

constexpr std::size_t max_machine_name_size = 64;

std::string machine_part(const config::configuration& settings) {
    return config::machine_name(settings).substr(0, max_machine_name_size);
}

server make_server(const config::configuration& settings, const std::string& source_name, const std::string& full_name,
                   bool is_routing, const config::logger& log, callbacks& owner, server::callbacks& encoders) {
    transport_settings transports = transport_settings::read(settings, is_routing);
    std::unique_ptr<multicast_senders> multicast;
    // The pointer stays null unless multicast is offered. is_paced has to be asked before the
    // return, which moves `transports` away.
    if (transports.offered.multicast)
        multicast =
            std::make_unique<multicast_senders>(multicast_groups::choose(settings, machine_part(settings), source_name),
                                                transports.is_paced(wire::transport_kind::udp_multicast), log);
    return {full_name, std::move(transports), std::move(multicast), log, owner, encoders};
}

}  // namespace

// Members are built in the order in which the header declares them. The server receives *this as
// its callbacks while the constructor is still running, which works because the encoder, the
// layout and their pools are there by then. The announcement comes last, since it needs the port
// that the server got.
sender::sender(const config::configuration& settings, const std::string& source_name, const char* groups,
               bool is_routing, reference::send::callbacks& owner)
    : log_(config::logger::get("qels|" + source_name)),
      full_name_(machine_part(settings) + " (" + source_name + ")"),
      copy_policy_(copy_policy::read(settings)),
      encoder_(vorq_settings::read(settings), low_video_pool_, high_video_pool_),
      standard_layout_(vorq_settings::read(settings), low_video_pool_, high_video_pool_),
      server_(make_server(settings, source_name, full_name_, is_routing, *log_, owner, *this)),
      announcement_(settings, full_name_, server_.port(), groups, is_routing) {
    log_->write(log_level::info, "\"%s\" running on port %d", full_name_.c_str(), server_.port());
}

// The line is written before any member goes. Then the announcement is destroyed first and the
// server next, ahead of the encoders and pools.
sender::~sender() { log_->write(log_level::info, "\"%s\" shutting down", full_name_.c_str()); }

void sender::send_video(const video_frame& frame, const char* metadata) {
    trace_video("send_video", frame);
    encoder_.encode(frame, metadata, [this](const buffer_pack& pack) { server_.send(pack); });
}

void sender::send_compressed_video(const video_frame& frame, const char* metadata, std::shared_ptr<const void> owner) {
    server_.stop_keeping_latest_video();
    if (frame.layout != colorspace_type::vorq) server_.send_placeholders();
    trace_video("send_compressed_video", frame);

    memory::allocator& pool = frame.is_high_quality() ? high_video_pool_ : low_video_pool_;
    const buffer_pack pack = pack_compressed_video(frame, metadata, std::move(owner), copy_policy_, pool);
    // A pack without messages is dropped here, though the calls to the server above have already
    // taken effect.
    if (pack.has_messages()) server_.send(pack);
}

void sender::send_audio(const QELlib_audio_frame_v3_t& frame, const QELlib_frame_scatter_t* scatter) {
    const wire::message_ptr message = make_audio_message(frame, scatter, audio_pool_);
    if (!message) return;
    log_->write(log_level::trace, "%s: %d samples, %d channels @ %d Hz",
                frame.fourcc == fourcc::FLTp ? "send_fltp_audio" : "send_compressed_audio", frame.sample_count,
                frame.channel_count, frame.sample_rate);
    server_.send({wire::message_type::audio, {message}});
}

void sender::send_metadata(const char* text, std::int64_t timecode) {
    log_->write(log_level::trace, "%s: %s", "send_metadata", text);
    const wire::metadata_info info{timecode, text};
    if (is_capabilities_text(info.text)) return server_.add_connection_metadata(info.text, timecode);

    const wire::message_ptr message = info.to_message();
    // A text such as "<qel_product/>" is marked as outside the stream, while "<note/>" belongs to
    // it. The mark has to be set before the server gets the message.
    message->attributes.belongs_to_stream = !info.text.starts_with("<qel_");
    server_.send({wire::message_type::metadata, {message}});
}

void sender::trim_pools() {
    for (memory::allocator* const pool : {&low_video_pool_, &high_video_pool_, &audio_pool_}) pool->trim();
}

void sender::trace_video(const char* path, const video_frame& frame) const {
    const wire::video_info& info = frame.info;
    log_->write(log_level::trace, "%s: %dx%d @ %d/%d %s", path, info.width, info.height, info.frame_rate_num,
                info.frame_rate_den, info.format == wire::frame_format::progressive ? "progressive" : "interlaced");
}

}  // namespace qel::reference::send
