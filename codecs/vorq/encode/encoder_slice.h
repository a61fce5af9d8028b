#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "codecs/vorq/encode/quantiser.h"
#include "codecs/vorq/encode/source_picture.h"

namespace Processing::QEL::Codecs::details::vorq {

/// The macroblocks of a picture that one slice codes.
struct slice_plan {
    int first_row = 0;
    int end_row = 0;
    int row_step = 1;
    bool edge_column = false;  ///< the standard layout's macroblocks at the right edge follow the rows
};

/// Codes its share of each picture straight into the frame where that surely has room, else into a buffer of its own.
/// One thread uses it at a time.
class encoder_slice {
public:
    /// Throws `std::bad_alloc` when there is no memory for the most that the slice can take.
    encoder_slice(const encoder_settings& settings, slice_plan plan);

    /// Codes into `room` when it surely fits there, else into the slice's own buffer.
    void encode(const source_picture& source, const quantiser& steps, std::span<std::uint8_t> room = {});

    /// What `encode` wrote, lengths included.
    std::span<const std::uint8_t> bytes() const { return coded_; }

    /// False when the bytes are more than their length can tell.
    bool is_valid() const;

private:
    std::uint64_t worst_case_size() const;

    encoder_settings settings_;
    slice_plan plan_;
    std::uint64_t capacity_;      ///< the most that the whole slice can take
    std::uint64_t row_capacity_;  ///< the most that one extended row can take
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::span<const std::uint8_t> coded_;
};

}  // namespace Processing::QEL::Codecs::details::vorq
