#include "send/connection/stream_selection.h"

#include "codecs/placeholder.h"
#include "core/fourcc.h"
#include "wire/scrambling.h"

namespace qel::reference::send {
namespace {

constexpr int lowest_video_level = 3, hdr_video_level = 6;
constexpr int lowest_audio_level = 2, host_compressed_audio_level = 4;
constexpr int first_sdk_with_hevc = 40200;

enum class verdict {
    send,
    withhold,
    undecodable,  // withheld, and no later key frame would help
    placeholder,
    hdr_placeholder,
};

bool is_hevc(const wire::stream_message& frame) {
    const auto info = wire::video_info::read(frame);
    return info && fourcc::is_one_of(info->fourcc, {fourcc::HEVC, fourcc::AEVC});
}

verdict judge(const wire::stream_message& frame, const stream_state& state, bool forced) {
    const wire::send_attributes& marks = frame.attributes;
    if (state.video_level < lowest_video_level) return verdict::withhold;
    if (!takes_layout(marks, state.accepted)) return verdict::withhold;

    const bool takes_host_compressed = state.video_level >= host_compressed_video_level;
    if (marks.host_compressed && !takes_host_compressed) return verdict::undecodable;
    if (forced && takes_host_compressed) return verdict::withhold;

    if (marks.host_compressed && state.sdk_number < first_sdk_with_hevc && is_hevc(frame))
        return marks.keyframe ? verdict::placeholder : verdict::undecodable;
    if (marks.hdr && state.video_level < hdr_video_level)
        return marks.host_compressed && !marks.keyframe ? verdict::undecodable : verdict::hdr_placeholder;
    return verdict::send;
}

selection select_video(const buffer_pack& pack, stream_state& state, bool forced) {
    if (!state.video.is_flowing()) return {};
    state.resend_wanted = false;

    const bool high = state.wants_high_quality();
    const auto& keyframe = pack.messages[high ? buffer_pack::high_keyframe : buffer_pack::low_keyframe];
    const auto& inter = pack.messages[high ? buffer_pack::high_inter : buffer_pack::low_inter];
    const wire::message_ptr& candidate = state.keyframe_pending || !inter ? keyframe : inter;
    if (!candidate) return {};

    const verdict outcome = judge(*candidate, state, forced);
    if (outcome == verdict::undecodable) state.keyframe_pending = false;
    if (outcome == verdict::undecodable || outcome == verdict::withhold) return {};

    selection selected{candidate,         stand_in::none, state.video.via,
                       state.video_level, state.quality,  state.quality_timestamp};
    if (outcome == verdict::placeholder) selected.replaced_by = stand_in::placeholder;
    if (outcome == verdict::hdr_placeholder) selected.replaced_by = stand_in::placeholder_at_frame_rate;
    if (forced || outcome == verdict::hdr_placeholder) selected.via = wire::transport_kind::single_tcp;
    if (selected.via == wire::transport_kind::udp_multicast) return {};

    state.keyframe_pending = false;
    return selected;
}

selection select_audio(const wire::message_ptr& frame, const stream_state& state) {
    const int level_needed = frame->attributes.host_compressed ? host_compressed_audio_level : lowest_audio_level;
    if (!state.audio.is_flowing() || state.audio.is_multicast() || state.audio_level < level_needed) return {};
    return {.message = frame, .via = state.audio.via, .level = state.audio_level};
}

selection select_metadata(const wire::message_ptr& text, const stream_state& state) {
    if (!state.metadata_enabled && text->attributes.belongs_to_stream) return {};
    return {.message = text, .level = state.metadata_level};
}

wire::message_ptr message_to_send(const selection& selected) {
    if (selected.replaced_by == stand_in::none) return selected.message;
    const bool keeps_rate = selected.replaced_by == stand_in::placeholder_at_frame_rate;
    return make_placeholder_frame(selected.quality, keeps_rate ? selected.message.get() : nullptr);
}

}  // namespace

selection select(const buffer_pack& pack, stream_state& state, bool forced) {
    if (!pack.has_messages()) return {};
    switch (pack.kind) {
        case wire::message_type::video: return select_video(pack, state, forced);
        case wire::message_type::audio: return select_audio(pack.messages.front(), state);
        case wire::message_type::metadata: return select_metadata(pack.messages.front(), state);
    }
    return {};
}

item_ptr prepare_item(const selection& selected) {
    item_ptr item = buffer_item::create(message_to_send(selected));
    const wire::stream_message& message = *item->message;
    item->transport = selected.via;

    wire::message_header& header = item->header_copy.emplace(message.header());
    if (header.version() > selected.level) header.set_version(static_cast<std::uint16_t>(selected.level));
    item->info_copy.assign(message.info().begin(), message.info().end());
    if (message.type() == wire::message_type::video)
        wire::video_info::stamp(item->info_copy, selected.quality, selected.quality_timestamp);
    if (message.type() == wire::message_type::metadata)
        item->payload_copy.assign(message.payload().begin(), message.payload().end());

    wire::scramble_message(header, item->info_copy, item->payload_copy);
    return item;
}

wire::message_ptr make_placeholder_frame(wire::video_quality quality, const wire::stream_message* replaced) {
    const auto [picture, frame] = codecs::placeholder_picture(quality == wire::video_quality::high);
    wire::video_info info{.fourcc = picture.fourcc,
                          .width = picture.width,
                          .height = picture.height,
                          .frame_rate_num = picture.frame_rate_n,
                          .frame_rate_den = picture.frame_rate_d,
                          .aspect_ratio = picture.aspect_ratio,
                          .quality = quality};
    if (const auto original = replaced ? wire::video_info::read(*replaced) : std::nullopt) {
        info.frame_rate_num = original->frame_rate_num;
        info.frame_rate_den = original->frame_rate_den;
    }
    auto message = wire::stream_message::construct_segments(wire::message_type::video, 0, 0, {frame}, nullptr);
    info.write(message->info());
    message->duration = {info.frame_rate_den, info.frame_rate_num};
    return message;
}

}  // namespace qel::reference::send
