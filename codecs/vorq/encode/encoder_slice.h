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

/// Codes its share of each picture into a buffer of its own. One thread uses it at a time.
class encoder_slice {
public:
    /// Throws `std::bad_alloc` when there is no memory for the most that the slice can take.
    encoder_slice(const encoder_settings& settings, slice_plan plan);

    void encode(const source_picture& source, const quantiser& steps);

    /// What `encode` wrote, lengths included.
    std::span<const std::uint8_t> bytes() const { return {buffer_.get(), size_}; }

    /// False when the bytes are more than their length can tell.
    bool is_valid() const;

private:
    std::uint64_t worst_case_size() const;

    encoder_settings settings_;
    slice_plan plan_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t size_ = 0;
};

}  // namespace Processing::QEL::Codecs::details::vorq
