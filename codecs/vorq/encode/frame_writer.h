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
/// frame. Its calls are those of `encoder`. A worker touches only its own slice, and only during a call.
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

    /// Codes a picture or a first field, under the control of budget and target.
    void code_first_picture(const source_picture& source, std::span<std::uint8_t> output);

    /// Without workers, the slices follow each other and go straight to their places in `output` from `at` on, as far
    /// as there is room for them.
    void code_slices(const source_picture& source, std::span<std::uint8_t> output, std::size_t at);

    // These two copy out what was coded last, where it is not in place yet. They return where it ends, or 0 when it
    // doesn't fit.
    std::size_t start_frame(std::span<std::uint8_t> output, offset meaning) const;
    std::size_t append_slices(std::span<std::uint8_t> output, std::size_t at) const;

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
