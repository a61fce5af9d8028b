#include <cstdlib>
#include <cstring>

#include "QELlib.h"
#include "core/api_guard.h"
#include "core/frame_versions.h"
#include "core/log/logger.h"
#include "core/text/strings.h"
#include "core/text/xml.h"
#include "send/context/send_context.h"

namespace {

using namespace qel::reference::send;

bool has_well_formed_text(const QELlib_metadata_frame_t* frame) {
    return frame && lib::is_well_formed_xml(frame->data);
}

/// The streams that a key-frame query is about.
video_streams streams_named_by(const QELlib_video_frame_v2_t* frame) {
    using namespace fourcc;
    if (!frame) return both_video_streams;
    return {.low = is_one_of(frame->fourcc, {vrq0, vrq2, vrq7, h264, hevc}),
            .high = is_one_of(frame->fourcc, {VRQ0, VRQ2, VRQ7, H264, HEVC})};
}

stream_shape shape_of(const QELlib_video_frame_v2_t& frame) {
    const bool is_field =
        frame.format_type == QELlib_frame_format_type_field_0 || frame.format_type == QELlib_frame_format_type_field_1;
    return {frame.fourcc, frame.width, std::int64_t{frame.height} * (is_field ? 2 : 1), frame.frame_rate_num,
            frame.frame_rate_den};
}

void send_video(QELlib_send_instance_t sender, const QELlib_video_frame_t* frame, bool asynchronous) {
    const auto newest = frame ? lib::convert_video_record<QELlib_video_frame_v2_t>(*frame) : QELlib_video_frame_v2_t{};
    if (sender) lib::guarded([&] { sender->send_video(frame ? &newest : nullptr, nullptr, asynchronous); });
}

template <class Record>
void send_audio(QELlib_send_instance_t sender, const Record* frame) {
    if (!frame) return;
    const auto newest = lib::convert_audio_record<QELlib_audio_frame_v3_t>(*frame);
    QELlib_send_send_audio_v3(sender, &newest);
}

}  // namespace

QELlib_send_instance_t QELlib_send_create_v2(const QELlib_send_create_t* settings, const char* config_json) {
    constexpr QELlib_send_create_t defaults{nullptr, nullptr, true, true};
    const QELlib_send_create_t& chosen = settings ? *settings : defaults;
    return lib::guarded([&]() -> QELlib_send_instance_t {
        try {
            return new QELlib_send_instance_type(chosen, config::configuration::from_json(config_json), false);
        } catch (const std::exception& failure) {
            // The host gets only NULL.
            const std::string name(strings::view_of(chosen.name));
            config::logger::get("qels|" + name)
                ->write(config::log_level::error, "no sender \"%s\" was created: %s", name.c_str(), failure.what());
            return nullptr;
        }
    });
}

QELlib_send_instance_t QELlib_send_create(const QELlib_send_create_t* settings) {
    return QELlib_send_create_v2(settings, nullptr);
}

void QELlib_send_destroy(QELlib_send_instance_t sender) { delete sender; }

const QELlib_source_t* QELlib_send_get_source_name(QELlib_send_instance_t sender) {
    return sender ? &sender->source() : nullptr;
}

void QELlib_send_send_video_scatter(QELlib_send_instance_t sender, const QELlib_video_frame_v2_t* frame,
                                    const QELlib_frame_scatter_t* scatter) {
    if (sender) lib::guarded([&] { sender->send_video(frame, scatter, false); });
}

void QELlib_send_send_video_v2(QELlib_send_instance_t sender, const QELlib_video_frame_v2_t* frame) {
    QELlib_send_send_video_scatter(sender, frame, nullptr);
}

void QELlib_send_send_video(QELlib_send_instance_t sender, const QELlib_video_frame_t* frame) {
    send_video(sender, frame, false);
}

void QELlib_send_send_video_scatter_async(QELlib_send_instance_t sender, const QELlib_video_frame_v2_t* frame,
                                          const QELlib_frame_scatter_t* scatter) {
    if (sender) lib::guarded([&] { sender->send_video(frame, scatter, true); });
}

void QELlib_send_send_video_async_v2(QELlib_send_instance_t sender, const QELlib_video_frame_v2_t* frame) {
    QELlib_send_send_video_scatter_async(sender, frame, nullptr);
}

void QELlib_send_send_video_async(QELlib_send_instance_t sender, const QELlib_video_frame_t* frame) {
    send_video(sender, frame, true);
}

void QELlib_send_set_video_async_completion(QELlib_send_instance_t sender, void* opaque,
                                            QELlib_video_send_async_completion_t completion) {
    if (sender) lib::guarded([&] { sender->set_video_completion({completion, opaque}); });
}

void QELlib_send_send_audio_scatter(QELlib_send_instance_t sender, const QELlib_audio_frame_v3_t* frame,
                                    const QELlib_frame_scatter_t* scatter) {
    if (sender && frame) lib::guarded([&] { sender->send_audio(*frame, scatter); });
}

void QELlib_send_send_audio_v3(QELlib_send_instance_t sender, const QELlib_audio_frame_v3_t* frame) {
    QELlib_send_send_audio_scatter(sender, frame, nullptr);
}

void QELlib_send_send_audio_v2(QELlib_send_instance_t sender, const QELlib_audio_frame_v2_t* frame) {
    send_audio(sender, frame);
}

void QELlib_send_send_audio(QELlib_send_instance_t sender, const QELlib_audio_frame_t* frame) {
    send_audio(sender, frame);
}

void QELlib_send_send_metadata(QELlib_send_instance_t sender, const QELlib_metadata_frame_t* frame) {
    lib::guarded([&] {
        if (sender && has_well_formed_text(frame)) sender->send_metadata(*frame);
    });
}

void QELlib_send_add_connection_metadata(QELlib_send_instance_t sender, const QELlib_metadata_frame_t* frame) {
    lib::guarded([&] {
        if (sender && has_well_formed_text(frame)) sender->add_connection_metadata(*frame);
    });
}

void QELlib_send_clear_connection_metadata(QELlib_send_instance_t sender) {
    if (sender) lib::guarded([&] { sender->server().set_connection_metadata({}, std::nullopt); });
}

void QELlib_send_set_failover(QELlib_send_instance_t sender, const QELlib_source_t* source) {
    const QELlib_source_t target = source ? *source : QELlib_source_t{};
    if (sender)
        lib::guarded(
            [&] { sender->server().set_failover(strings::view_of(target.name), strings::view_of(target.url)); });
}

QELlib_frame_type_e QELlib_send_capture(QELlib_send_instance_t sender, QELlib_metadata_frame_t* frame,
                                        uint32_t timeout_ms) {
    if (!sender && frame) *frame = {};
    return lib::guarded([&] {
        const auto received = sender ? sender->status().capture(timeout_ms) : std::nullopt;
        if (!received) return QELlib_frame_type_none;
        if (!frame) return QELlib_frame_type_metadata;

        char* const text = ::strdup(received->text.c_str());
        if (!text) return QELlib_frame_type_none;
        *frame = {static_cast<std::int32_t>(received->text.size() + 1), received->timecode, text};
        return QELlib_frame_type_metadata;
    });
}

void QELlib_send_free_metadata(QELlib_send_instance_t sender, const QELlib_metadata_frame_t* frame) {
    if (sender && frame) std::free(frame->data);
}

bool QELlib_send_set_tally(QELlib_send_instance_t sender, const QELlib_tally_t* own) {
    return sender && lib::guarded([&] {
               sender->server().set_host_tally(own ? tally{own->on_program, own->on_preview} : tally{});
               return true;
           });
}

bool QELlib_send_get_tally(QELlib_send_instance_t sender, QELlib_tally_t* combined, uint32_t timeout_ms) {
    QELlib_send_status_t status{};
    const bool changed = sender && lib::guarded([&] {
                             return sender->status().wait_for_change(send_status::tally_watcher, status, timeout_ms);
                         });
    if (combined) *combined = {status.on_program, status.on_preview};
    return changed;
}

int QELlib_send_get_no_connections(QELlib_send_instance_t sender, uint32_t timeout_ms) {
    return sender ? lib::guarded([&] { return sender->status().wait_for_connections(timeout_ms); }) : 0;
}

bool QELlib_1D058E94_50A1_4EDD_8EC1_F462375D6D2D(QELlib_send_instance_t sender, QELlib_send_status_t* status,
                                                 uint32_t timeout_ms) {
    if (!sender && status) *status = {};
    return sender && lib::guarded([&] {
               if (status) return sender->status().wait_for_change(*status, timeout_ms);
               sender->status().wake();
               return true;
           });
}

int QELlib_C905F8CF_126D_4094_9173_0D8306BE7E37(QELlib_send_instance_t sender, bool* low_video, bool* high_video,
                                                bool* audio, uint32_t timeout_ms) {
    QELlib_send_status_t status{};
    if (sender)
        lib::guarded([&] { sender->status().wait_for_change(send_status::streams_watcher, status, timeout_ms); });
    if (low_video) *low_video = status.low_video_receivers != 0;
    if (high_video) *high_video = status.high_video_receivers != 0;
    if (audio) *audio = status.audio_receivers != 0;
    return status.connection_count;
}

bool QELlib_send_is_keyframe_required(QELlib_send_instance_t sender, const QELlib_video_frame_v2_t* frame) {
    return sender && lib::guarded([&] { return sender->status().is_keyframe_required(streams_named_by(frame)); });
}

bool QELlib_send_wait_for_keyframe_request(QELlib_send_instance_t sender, uint32_t timeout_ms,
                                           const QELlib_video_frame_v2_t* frame) {
    return sender && lib::guarded([&] {
               return sender->status().wait_for_keyframe_request(streams_named_by(frame), timeout_ms);
           });
}

int QELlib_send_get_q_factor(QELlib_send_instance_t sender, const QELlib_video_frame_v2_t* frame) {
    using namespace fourcc;
    if (!sender || !frame || !is_one_of(frame->fourcc, {VRQ0, VRQ2, VRQ7, vrq0, vrq2, vrq7})) return -1;
    return lib::guarded(-1, [&] { return sender->proposed_quality(streams_named_by(frame).high); });
}

int QELlib_send_get_target_bit_rate(QELlib_send_instance_t sender, const QELlib_video_frame_v2_t* frame) {
    return frame ? target_bit_rate(shape_of(*frame), sender ? sender->bit_rate_scale() : 1) : 0;
}

int QELlib_send_get_target_frame_size(QELlib_send_instance_t sender, const QELlib_video_frame_v2_t* frame) {
    if (!frame) return 0;
    const std::int64_t divisor = std::max<std::int64_t>(8 * shape_of(*frame).fps(), 1);
    return static_cast<int>(QELlib_send_get_target_bit_rate(sender, frame) / divisor);
}
