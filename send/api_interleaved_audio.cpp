#include <memory>

#include "QELlib.h"
#include "core/api_guard.h"

namespace {

template <class Interleaved>
void send_interleaved(QELlib_send_instance_t sender, const Interleaved* frame,
                      void (*to_planar)(const Interleaved*, QELlib_audio_frame_v2_t*)) {
    constexpr std::int64_t max_floats = INT32_MAX / sizeof(float);
    if (!sender || !frame || !frame->data || frame->channel_count <= 0 || frame->sample_count < 0) return;
    const std::int64_t floats = std::int64_t{frame->channel_count} * frame->sample_count;
    if (floats > max_floats) return;

    lib::guarded([&] {
        const auto samples = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(floats));
        QELlib_audio_frame_v2_t planar{};
        planar.data = samples.get();
        planar.channel_stride = frame->sample_count * std::int32_t{sizeof(float)};
        to_planar(frame, &planar);
        QELlib_send_send_audio_v2(sender, &planar);
    });
}

}  // namespace

void QELlib_util_send_send_audio_interleaved_16s(QELlib_send_instance_t sender,
                                                 const QELlib_audio_frame_interleaved_16s_t* frame) {
    send_interleaved(sender, frame, QELlib_util_audio_from_interleaved_16s_v2);
}

void QELlib_util_send_send_audio_interleaved_32s(QELlib_send_instance_t sender,
                                                 const QELlib_audio_frame_interleaved_32s_t* frame) {
    send_interleaved(sender, frame, QELlib_util_audio_from_interleaved_32s_v2);
}

void QELlib_util_send_send_audio_interleaved_32f(QELlib_send_instance_t sender,
                                                 const QELlib_audio_frame_interleaved_32f_t* frame) {
    send_interleaved(sender, frame, QELlib_util_audio_from_interleaved_32f_v2);
}
