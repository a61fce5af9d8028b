#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codecs/vorq/encode/encoder_slice.h"
#include "codecs/vorq/encode/rate_control.h"
#include "codecs/vorq/encoder.h"
#include "codecs/vorq/frame_header.h"

namespace Processing::QEL::Codecs::details::vorq {

/// What both encoders are built on: it runs the slices of a picture, keeps the quality and joins header and slices to a
/// frame. Its calls are those of `encoder`. A worker codes the slices that it takes before any other job, and only
/// during a call.
class frame_writer {
public:
    static std::unique_ptr<frame_writer> create(const encoder_settings& settings, edge_padding padding,
                                                std::span<const named_worker_ptr> workers);

    rate_control& rate() { return rate_; }

    std::size_t write_progressive(const picture& source, std::span<std::uint8_t> output);
    std::size_t write_interlaced(const picture& source, std::span<std::uint8_t> output);
    std::size_t write_field(const picture& source, std::span<std::uint8_t> output, int field);

private:
    /// What a standard header's field offset tells.
    enum class offset { one_picture, end_of_field };

    frame_writer(const encoder_settings& settings, edge_padding padding, std::span<const named_worker_ptr> workers);

    // These code a picture and place its slices in `output` from `at` on. They return where the slices end, or 0 when
    // they don't fit.

    /// Codes a picture or a first field, under the control of budget and target.
    std::size_t code_first_picture(const source_picture& source, std::span<std::uint8_t> output, std::size_t at);
    std::size_t code_slices(const source_picture& source, std::span<std::uint8_t> output, std::size_t at);
    /// Without workers, the slices follow each other and go straight to their places, as far as there is room for them.
    std::size_t code_in_place(const source_picture& source, std::span<std::uint8_t> output, std::size_t at);
    /// Each job, this thread's last, codes every slice that no other has taken, its own first; this thread then copies
    /// each out once coded.
    std::size_t code_on_workers(const source_picture& source, std::span<std::uint8_t> output, std::size_t at);

    /// Writes the header in front of slices that end at `end`, or gives 0 when `end` is 0.
    std::size_t start_frame(std::span<std::uint8_t> output, std::size_t end, offset meaning) const;

    frame_header header() const;
    std::size_t slices_size() const;

    encoder_settings settings_;
    edge_padding padding_;
    std::span<const named_worker_ptr> workers_;
    std::vector<encoder_slice> slices_;
    quantiser quantiser_;
    rate_control rate_;
    std::optional<int> pending_quality_;
};

}  // namespace Processing::QEL::Codecs::details::vorq
