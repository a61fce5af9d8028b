#pragma once

#include <cstdint>
#include <optional>

#include "codecs/frame_descriptor.h"

namespace Processing::QEL::Codecs::details {

/// Reads the picture sizes that the sequence parameter sets of an H.264 or HEVC stream describe, in its configuration
/// and in its frames, as FFmpeg would find them. FFmpeg allocates its tables for a parameter set's size before it
/// checks that size against any limit, so a stream that describes too large a picture has to be refused before FFmpeg
/// sees it. Reads without copying. Serves one thread at a time.
class parameter_set_reader {
public:
    enum class coding { h264, hevc };

    explicit parameter_set_reader(coding kind) : kind_(kind) {}

    /// The most pixels that a configuration's parameter sets describe, 0 for none; nothing when a parameter set can't
    /// be read. Frames are read as the last configuration that was `adopt`ed says.
    struct configuration {
        std::int64_t most_pixels = 0;
        int length_size = 0;  // of the prefix before each unit, 0 for start codes
    };
    std::optional<configuration> read_configuration(buffer_view extradata) const;
    void adopt(const configuration& taken) { length_size_ = taken.length_size; }

    /// The most pixels that the parameter sets in a frame describe, 0 for none; nothing when one can't be read.
    std::optional<std::int64_t> most_pixels_in(buffer_view frame) const { return most_pixels_in(frame, length_size_); }

private:
    std::optional<std::int64_t> most_pixels_in(buffer_view units, int length_size) const;

    /// Of one unit, with its header; 0 when it is not a sequence parameter set.
    std::optional<std::int64_t> pixels_of(buffer_view unit) const;

    const coding kind_;
    int length_size_ = 0;
};

}  // namespace Processing::QEL::Codecs::details
