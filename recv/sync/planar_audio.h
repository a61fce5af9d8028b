#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "QELlib.h"
#include "core/memory/allocator.h"

// Audio records of planar floats whose samples and metadata lie in a pool.
namespace qel::reference::recv {

/// Bounds a buffer whatever sample rate a peer claims: 256 MiB, over all channels.
inline constexpr std::int64_t most_buffered_samples = 64 * 1024 * 1024;

/// Whether so many samples can be described by a record's 32-bit sizes.
constexpr bool fits_audio_record(std::int64_t channels, std::int64_t samples) {
    return samples <= INT32_MAX / static_cast<std::int64_t>(sizeof(float)) / channels;
}

inline std::span<float> plane_of(const QELlib_audio_frame_v2_t& frame, int channel) {
    auto* const start = reinterpret_cast<std::uint8_t*>(frame.data) + std::ptrdiff_t{channel} * frame.channel_stride;
    return {reinterpret_cast<float*>(start), static_cast<std::size_t>(frame.sample_count)};
}

inline void release_audio(memory::allocator& pool, const QELlib_audio_frame_v2_t& frame) {
    pool.deallocate(frame.data);
    pool.deallocate(const_cast<char*>(frame.metadata));
}

/// Owns the record's memory until `release` passes that duty on to the host.
class pooled_audio {
public:
    /// The samples are uninitialised. The size must pass `fits_audio_record`.
    pooled_audio(memory::allocator& pool, int sample_rate, int channels, int samples) : pool_(&pool) {
        record.sample_rate = sample_rate;
        record.channel_count = channels;
        record.sample_count = samples;
        record.timecode = QELlib_send_timecode_synthesize;
        record.channel_stride = samples * static_cast<int>(sizeof(float));
        record.data = static_cast<float*>(pool.allocate(static_cast<std::size_t>(record.channel_stride * channels)));
    }
    pooled_audio(pooled_audio&& other) noexcept : record(other.release()), pool_(other.pool_) {}
    ~pooled_audio() { release_audio(*pool_, record); }

    std::span<float> plane(int channel) const { return plane_of(record, channel); }

    void silence() const {
        for (int channel = 0; channel < record.channel_count; ++channel) std::ranges::fill(plane(channel), 0.0F);
    }

    /// At most once.
    void set_metadata(std::string_view text) {
        char* const copy = static_cast<char*>(pool_->allocate(text.size() + 1));
        copy[text.copy(copy, text.size())] = '\0';
        record.metadata = copy;
    }

    QELlib_audio_frame_v2_t release() { return std::exchange(record, {}); }

    QELlib_audio_frame_v2_t record{};

private:
    memory::allocator* pool_;
};

}  // namespace qel::reference::recv
