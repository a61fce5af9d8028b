#include "QELlib.h"
#include "core/api_guard.h"
#include "core/frame_versions.h"
#include "core/text/strings.h"
#include "core/text/xml.h"
#include "recv/receiver_wrapper.h"

using namespace qel::reference::recv;

struct QELlib_recv_instance_type {
    QELlib_recv_instance_type(const QELlib_recv_create_v3_t& create, const receiver_options& options,
                              const char* config_json, const source_target& source)
        : settings(options, create.bandwidth, create.name, config_json), wrapper(settings, source) {}

    recv_settings settings;
    receiver_wrapper wrapper;
};

namespace {

using handle = QELlib_recv_instance_t;

constexpr QELlib_recv_create_v3_t default_settings{
    {}, QELlib_recv_color_format_UYVY_BGRA, QELlib_recv_bandwidth_highest, true, nullptr};

source_target target_of(const QELlib_source_t& source) {
    return {std::string(strings::view_of(source.name)), std::string(strings::view_of(source.url))};
}

/// The result of `body`, or the neutral one for a null handle and after an exception.
template <class Body>
std::invoke_result_t<Body> with(handle receiver, Body body) {
    if (!receiver) return std::invoke_result_t<Body>();
    return lib::guarded(body);
}

/// What `read` takes from the current receiver's output, or zeros when there is none.
template <class Read>
auto from_output(handle receiver, Read read) {
    return with(receiver, [&] {
        const std::shared_ptr<receiver_output> output = receiver->wrapper.output();
        return output ? std::invoke(read, *output) : std::invoke_result_t<Read, receiver_output&>();
    });
}

source_status status_of(handle receiver) { return from_output(receiver, &receiver_output::status); }

const char* text_for_host(const std::string& text) {
    return lib::guarded([&] { return text.empty() ? nullptr : copy_text(text).release(); });
}

QELlib_frame_type_e capture(handle receiver, const capture_request& request, std::uint32_t timeout_ms) {
    if (!receiver) return QELlib_frame_type_error;
    const auto look = [&] { return from_output(receiver, [&](receiver_output& at) { return at.capture(request); }); };
    return lib::guarded([&] { return receiver->settings.captures.wait_for(timeout_ms, look); });
}

/// Captures into records of older versions. A text that they have no field for is freed.
template <class Video, class Audio>
QELlib_frame_type_e capture_older(handle receiver, Video* video, Audio* audio, QELlib_metadata_frame_t* metadata,
                                  std::uint32_t timeout_ms) {
    video_record new_video;
    audio_record new_audio;
    const QELlib_frame_type_e type =
        capture(receiver, {video ? &new_video : nullptr, audio ? &new_audio : nullptr, metadata, true}, timeout_ms);
    if (type == QELlib_frame_type_video) {
        if constexpr (std::is_same_v<Video, video_record>) {
            *video = new_video;
        } else {
            *video = lib::convert_video_record<Video>(new_video);
            free_text()(new_video.metadata);
        }
    } else if (type == QELlib_frame_type_audio) {
        *audio = lib::convert_audio_record<Audio>(new_audio);
        if constexpr (!requires { audio->metadata; }) free_text()(new_audio.metadata);
    }
    return type;
}

/// A frame whose buffer is not out has been freed before, and so has its text.
template <class Record>
void free_frame(recv_frame_allocator<Record>& allocator, const Record& frame) {
    if (!frame.data || lib::guarded([&] { return allocator.free_frame(frame); })) free_text()(frame.metadata);
}

/// Changes the host's choices and lets the current receiver pass that on.
template <class Change>
bool choose(handle receiver, Change change) {
    return with(receiver, [&] {
        const bool result = change(receiver->settings.choices);
        receiver->wrapper.announce_choices();
        return result;
    });
}

}  // namespace

handle QELlib_recv_create_v4(const QELlib_recv_create_v3_t* settings, const char* config_json) {
    const QELlib_recv_create_v3_t& create = settings ? *settings : default_settings;
    const auto options = receiver_options::for_color_format(create.color_format, create.allow_fields);
    if (!options) return nullptr;
    return lib::guarded(
        [&] { return new QELlib_recv_instance_type(create, *options, config_json, target_of(create.source)); });
}

handle QELlib_recv_create_v3(const QELlib_recv_create_v3_t* settings) {
    return QELlib_recv_create_v4(settings, nullptr);
}

handle QELlib_recv_create_v2(const QELlib_recv_create_v2_t* settings) {
    if (!settings) return QELlib_recv_create_v3(nullptr);
    const QELlib_recv_create_v3_t newer{settings->source, settings->color_format, settings->bandwidth,
                                        settings->allow_fields, nullptr};
    return QELlib_recv_create_v3(&newer);
}

handle QELlib_recv_create2(const QELlib_recv_create_v2_t* settings) { return QELlib_recv_create_v2(settings); }

handle QELlib_recv_create(const QELlib_recv_create_t* settings) {
    if (!settings) return QELlib_recv_create_v3(nullptr);
    const QELlib_recv_create_v2_t newer{settings->source, settings->color_format, QELlib_recv_bandwidth_highest, true};
    return QELlib_recv_create_v2(&newer);
}

void QELlib_recv_destroy(handle receiver) { delete receiver; }

void QELlib_recv_connect(handle receiver, const QELlib_source_t* source) {
    with(receiver, [&] { receiver->wrapper.connect(source ? target_of(*source) : source_target()); });
}

QELlib_frame_type_e QELlib_recv_capture_v3(handle receiver, QELlib_video_frame_v2_t* video,
                                           QELlib_audio_frame_v3_t* audio, QELlib_metadata_frame_t* metadata,
                                           std::uint32_t timeout_ms) {
    return capture(receiver, {video, audio, metadata}, timeout_ms);
}

QELlib_frame_type_e QELlib_recv_capture_v2(handle receiver, QELlib_video_frame_v2_t* video,
                                           QELlib_audio_frame_v2_t* audio, QELlib_metadata_frame_t* metadata,
                                           std::uint32_t timeout_ms) {
    return capture_older(receiver, video, audio, metadata, timeout_ms);
}

QELlib_frame_type_e QELlib_recv_capture(handle receiver, QELlib_video_frame_t* video, QELlib_audio_frame_t* audio,
                                        QELlib_metadata_frame_t* metadata, std::uint32_t timeout_ms) {
    return capture_older(receiver, video, audio, metadata, timeout_ms);
}

void QELlib_recv_free_video_v2(handle receiver, const QELlib_video_frame_v2_t* frame) {
    if (receiver && frame) free_frame(receiver->settings.video_buffers, *frame);
}

void QELlib_recv_free_video(handle receiver, const QELlib_video_frame_t* frame) {
    if (receiver && frame)
        free_frame(receiver->settings.video_buffers, lib::convert_video_record<video_record>(*frame));
}

void QELlib_recv_free_audio_v3(handle receiver, const QELlib_audio_frame_v3_t* frame) {
    if (receiver && frame) free_frame(receiver->settings.audio_buffers, *frame);
}

void QELlib_recv_free_audio_v2(handle receiver, const QELlib_audio_frame_v2_t* frame) {
    if (receiver && frame)
        free_frame(receiver->settings.audio_buffers, lib::convert_audio_record<audio_record>(*frame));
}

void QELlib_recv_free_audio(handle receiver, const QELlib_audio_frame_t* frame) {
    if (receiver && frame)
        free_frame(receiver->settings.audio_buffers, lib::convert_audio_record<audio_record>(*frame));
}

void QELlib_recv_free_metadata(handle receiver, const QELlib_metadata_frame_t* frame) {
    if (frame) QELlib_recv_free_string(receiver, frame->data);
}

void QELlib_recv_free_string(handle receiver, const char* text) {
    if (receiver) free_text()(text);
}

void QELlib_recv_set_video_allocator(handle receiver, void* opaque, QELlib_video_alloc_t allocate,
                                     QELlib_video_free_t release) {
    with(receiver, [&] { receiver->settings.video_buffers.set_hooks(opaque, allocate, release); });
}

void QELlib_recv_set_audio_allocator(handle receiver, void* opaque, QELlib_audio_alloc_t allocate,
                                     QELlib_audio_free_t release) {
    with(receiver, [&] { receiver->settings.audio_buffers.set_hooks(opaque, allocate, release); });
}

bool QELlib_recv_send_metadata(handle receiver, const QELlib_metadata_frame_t* frame) {
    return with(receiver, [&] {
        if (!frame || strings::view_of(frame->data).empty() || !lib::is_well_formed_xml(frame->data)) return false;
        if (is_reserved_request(frame->data)) return receiver->wrapper.is_connected();
        return receiver->wrapper.send_metadata(frame->data, frame->timecode);
    });
}

void QELlib_recv_add_connection_metadata(handle receiver, const QELlib_metadata_frame_t* frame) {
    if (!frame) return;
    choose(receiver,
           [&](host_choices& choices) { return choices.add_connection_metadata(strings::view_of(frame->data)); });
}

void QELlib_recv_clear_connection_metadata(handle receiver) {
    with(receiver, [&] { receiver->settings.choices.clear_connection_metadata(); });
}

bool QELlib_recv_set_tally(handle receiver, const QELlib_tally_t* tally) {
    return tally && choose(receiver, [&](host_choices& choices) {
               choices.set_tally(*tally);
               return receiver->wrapper.has_receiver();
           });
}

void QELlib_recv_request_keyframe(handle receiver) {
    with(receiver, [&] { receiver->wrapper.send_metadata(keyframe_request_text, 0); });
}

bool QELlib_recv_set_bandwidth(handle receiver, std::int32_t bandwidth) {
    const bool low = bandwidth == QELlib_recv_bandwidth_lowest;
    if (!low && bandwidth != QELlib_recv_bandwidth_highest) return false;
    return choose(receiver, [&](host_choices& choices) { return choices.set_quality(low); });
}

bool QELlib_E5D9E25C_3275_4929_AFDA_3C6E270986DF(handle receiver, bool video, bool audio, bool metadata) {
    return choose(receiver, [&](host_choices& choices) {
        return choices.set_streams({video, audio, metadata}) && receiver->wrapper.has_receiver();
    });
}

int QELlib_recv_get_no_connections(handle receiver) {
    return with(receiver, [&] { return receiver->wrapper.is_connected(); });
}

void QELlib_recv_get_performance(handle receiver, QELlib_recv_performance_t* total,
                                 QELlib_recv_performance_t* dropped) {
    if (total) *total = from_output(receiver, &receiver_output::received);
    if (dropped) *dropped = from_output(receiver, &receiver_output::dropped);
}

void QELlib_recv_get_queue(handle receiver, QELlib_recv_queue_t* waiting) {
    if (waiting) *waiting = from_output(receiver, &receiver_output::depths);
}

const char* QELlib_recv_get_web_control(handle receiver) { return text_for_host(status_of(receiver).web_control); }

bool QELlib_recv_ptz_is_supported(handle receiver) { return status_of(receiver).ptz_supported; }

bool QELlib_recv_recording_is_supported(handle receiver) { return status_of(receiver).recording_supported; }

bool QELlib_recv_kvm_is_supported(handle receiver) { return status_of(receiver).kvm_supported; }

bool QELlib_recv_recording_is_recording(handle receiver) { return status_of(receiver).is_recording; }

const char* QELlib_recv_recording_get_filename(handle receiver) {
    return text_for_host(status_of(receiver).recording_filename);
}

const char* QELlib_recv_recording_get_error(handle receiver) {
    return text_for_host(status_of(receiver).recording_error);
}

bool QELlib_recv_recording_get_times(handle receiver, QELlib_recv_recording_time_t* times) {
    return times && from_output(receiver, [&](const receiver_output& output) {
               *times = output.status().recording_times;
               return true;
           });
}
