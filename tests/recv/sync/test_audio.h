#pragma once

#include <vector>

#include "QELlib.h"

namespace test {

/// A planar frame that begins at sample `first` of a signal given as `sample_at(channel, index)`.
struct audio_block {
    template <class Signal>
    audio_block(int rate, int channels, int count, std::int64_t first, Signal sample_at)
        : samples(static_cast<std::size_t>(channels * count)) {
        float* next = samples.data();
        for (int channel = 0; channel < channels; ++channel)
            for (int i = 0; i < count; ++i) *next++ = sample_at(channel, first + i);
        const std::int64_t time = first * 10'000'000 / rate;
        frame = {rate, channels, count, time, samples.data(), count * 4, nullptr, epoch + time};
    }

    /// The timestamp of sample 0, whose timecode is 0.
    static constexpr std::int64_t epoch = 17'000'000'000'000'000;

    std::vector<float> samples;
    QELlib_audio_frame_v2_t frame;
};

}  // namespace test
