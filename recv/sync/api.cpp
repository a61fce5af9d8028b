/*
 * Exposes frame sync, audio-video sync and genlock as C functions. A handle points to an object
 * that derives from its implementation, so creating and destroying are plain `new` and `delete`,
 * and a null handle is accepted throughout. Calls that run inside `lib::guarded` give the host a
 * fallback result in place of an exception. Audio is handled inside as v2 records and converted
 * where the host uses v3; captured frames go back through the free function of the same sync
 * object.
 */
#include "QELlib.h"
#include "core/api_guard.h"
#include "core/frame_versions.h"
#include "recv/sync/avsync.h"
#include "recv/sync/frame_sync.h"
#include "recv/sync/genlock.h"

using namespace qel::reference::recv;

struct QELlib_framesync_instance_type : frame_sync_impl {
    using frame_sync_impl::frame_sync_impl;
};

struct QELlib_avsync_instance_type : QELlib_avsync_impl {
    using QELlib_avsync_impl::QELlib_avsync_impl;
};

struct QELlib_genlock_instance_type : qel_genlock_type {
    using qel_genlock_type::qel_genlock_type;
};

QELlib_framesync_instance_t QELlib_framesync_create(QELlib_recv_instance_t receiver) {
    // A null receiver and a failed construction both give null, so the host has one case to test.
    return lib::guarded([&] { return receiver ? new QELlib_framesync_instance_type(receiver) : nullptr; });
}

void QELlib_framesync_destroy(QELlib_framesync_instance_t sync) { delete sync; }

void QELlib_framesync_capture_video(QELlib_framesync_instance_t sync, QELlib_video_frame_v2_t* frame, int32_t wanted) {
    // The whole record is overwritten, so a frame captured into it earlier must be freed first or
    // its pointer is lost.
    if (sync && frame) *frame = lib::guarded([&] { return sync->video().capture(wanted); });
}

void QELlib_framesync_free_video(QELlib_framesync_instance_t sync, QELlib_video_frame_v2_t* frame) {
    if (sync && frame) lib::guarded([&] { sync->video().free(*frame); });
}

void QELlib_framesync_capture_audio(QELlib_framesync_instance_t sync, QELlib_audio_frame_v2_t* frame, int sample_rate,
                                    int channel_count, int sample_count) {
    // With a null handle the record stays as it was, whereas a failed capture replaces it with an
    // empty one.
    if (!sync || !frame) return;
    *frame = lib::guarded(frame_sync_audio::empty_record(),
                          [&] { return sync->audio().capture(sample_rate, channel_count, sample_count); });
}

void QELlib_framesync_free_audio(QELlib_framesync_instance_t sync, QELlib_audio_frame_v2_t* frame) {
    if (sync && frame) sync->audio().free(*frame);
}

void QELlib_framesync_capture_audio_v2(QELlib_framesync_instance_t sync, QELlib_audio_frame_v3_t* frame,
                                       int sample_rate, int channel_count, int sample_count) {
    if (!frame) return;
    // Starts out empty because the call below leaves it alone when `sync` is null; the host then
    // gets an empty record and not an unset one.
    QELlib_audio_frame_v2_t captured = frame_sync_audio::empty_record();
    QELlib_framesync_capture_audio(sync, &captured, sample_rate, channel_count, sample_count);
    *frame = lib::convert_audio_record<QELlib_audio_frame_v3_t>(captured);
}

void QELlib_framesync_free_audio_v2(QELlib_framesync_instance_t sync, QELlib_audio_frame_v3_t* frame) {
    // What is freed is named by a converted copy. The host's own record keeps its old pointer and
    // must not be freed again.
    if (sync && frame) sync->audio().free(lib::convert_audio_record<QELlib_audio_frame_v2_t>(*frame));
}

int QELlib_framesync_audio_queue_depth(QELlib_framesync_instance_t sync) {
    return lib::guarded([&] { return sync ? sync->audio().queue_depth() : 0; });
}

void QELlib_7E95AE6A_8F7D_437C_99CF_6405FAA0EB22(QELlib_framesync_instance_t sync) {
    if (!sync) return;
    lib::guarded([&] {
        // Both trims share one guard: if the video's throws, the audio's is skipped.
        sync->video().trim();
        sync->audio().trim();
    });
}

QELlib_avsync_instance_t QELlib_avsync_create(QELlib_recv_instance_t receiver) {
    return lib::guarded([&] { return receiver ? new QELlib_avsync_instance_type(receiver) : nullptr; });
}

void QELlib_avsync_destroy(QELlib_avsync_instance_t sync) { delete sync; }

QELlib_avsync_result_e QELlib_avsync_synchronize(QELlib_avsync_instance_t sync, const QELlib_video_frame_v2_t* video,
                                                 QELlib_audio_frame_v3_t* audio) {
    if (!sync || !audio) return QELlib_avsync_result_invalid_argument;
    // `audio` carries the request in and the answer out, so the wanted rate and sample count are
    // read before it is overwritten.
    const audio_timeline::request wanted{audio->sample_rate, audio->sample_count};
    audio_timeline::answer answer =
        lib::guarded({QELlib_avsync_result_no_samples, {}}, [&] { return sync->synchronize(video, wanted); });
    // An answer without a rate takes over the host's own format. A request at 48000 with 2
    // channels that finds no samples comes back with 48000 and 2, so the same record can serve for
    // the next request.
    if (answer.audio.sample_rate == 0) {
        answer.audio.sample_rate = audio->sample_rate;
        answer.audio.channel_count = audio->channel_count;
    }
    *audio = lib::convert_audio_record<QELlib_audio_frame_v3_t>(answer.audio);
    return answer.result;
}

void QELlib_avsync_free_audio(QELlib_avsync_instance_t sync, QELlib_audio_frame_v3_t* audio) {
    // The samples are freed by a static function; the handle is only tested for null.
    if (sync && audio) audio_timeline::free(lib::convert_audio_record<QELlib_audio_frame_v2_t>(*audio));
}

QELlib_genlock_instance_t QELlib_genlock_create(const QELlib_source_t* source, const char* config_json) {
    return lib::guarded([&] { return new QELlib_genlock_instance_type(source, config_json); });
}

void QELlib_genlock_destroy(QELlib_genlock_instance_t genlock) { delete genlock; }

void QELlib_genlock_connect(QELlib_genlock_instance_t genlock, const QELlib_source_t* source) {
    if (genlock) genlock->connect(source);
}

bool QELlib_genlock_is_active(QELlib_genlock_instance_t genlock) {
    // The handle is tested first, so a null one counts as inactive.
    return lib::guarded([&] { return genlock && genlock->is_active(); });
}

bool QELlib_genlock_wait_video(QELlib_genlock_instance_t genlock, const QELlib_video_frame_v2_t* frame) {
    // A null handle, a null frame and an exception all give false, which the host can't tell from
    // a false that the wait itself returned.
    return lib::guarded([&] { return genlock && frame && genlock->wait_video(*frame); });
}

bool QELlib_genlock_wait_audio(QELlib_genlock_instance_t genlock, const QELlib_audio_frame_v3_t* frame) {
    return lib::guarded([&] { return genlock && frame && genlock->wait_audio(*frame); });
}
