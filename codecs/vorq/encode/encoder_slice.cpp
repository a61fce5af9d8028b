#include "codecs/vorq/encode/encoder_slice.h"

#include <algorithm>
#include <limits>
#include <new>

#include "codecs/vorq/encode/forward_dct.h"
#include "codecs/vorq/encode/macroblock_writer.h"
#include "codecs/vorq/segment.h"

namespace Processing::QEL::Codecs::details::vorq {
namespace {

/// The most that `macroblocks` can take, coded in `segments` that each lead with their length.
std::uint64_t most_bytes(format_code format, std::uint64_t macroblocks, std::uint64_t segments) {
    const std::uint64_t blocks = colour_blocks(format).size() + (has_alpha(format) ? alpha_blocks.size() : 0);
    return macroblocks * blocks * macroblock_writer::max_block_bytes + segments * length_size + bit_writer::spare_bytes;
}

/// Takes macroblocks from the picture to the stream, a strip at a time.
struct pipeline {
    const encoder_settings& settings;
    const source_picture& source;
    const quantiser& steps;
    sample_strip samples{};
    level_strip levels{};

    /// Codes the columns from `x` up to `end` of a macroblock row, from fresh predictors.
    void code_row(macroblock_writer& writer, int row, int x, int end) {
        const int y = row * macroblock_size, lines = std::min(settings.height - y, macroblock_size);
        writer.reset_dc_predictors();
        for (; x < end; x += strip_width) {
            const int columns = std::min(end - x, strip_width), macroblocks = macroblocks_covering(columns);
            source.load({x, y, columns, lines}, samples);
            forward_dct(samples, settings.format, macroblocks, steps.scales(), levels);
            writer.write(levels, macroblocks);
        }
    }

    /// Writes a length and, behind it, what `body` codes. Returns the end.
    template <class Body>
    std::uint8_t* code_segment(std::uint8_t* start, Body body) {
        macroblock_writer writer(start + length_size, settings.format, settings.extended, steps.short_dc());
        body(writer);
        std::uint8_t* const end = writer.finish();
        store_length(start, end - start);
        return end;
    }

    std::uint8_t* code_extended(int row, std::uint8_t* start) {
        return code_segment(start, [&](macroblock_writer& writer) { code_row(writer, row, 0, settings.width); });
    }

    std::uint8_t* code_standard(const slice_plan& plan, std::uint8_t* start) {
        const int edge = settings.width - settings.width % macroblock_size;
        return code_segment(start, [&](macroblock_writer& writer) {
            for (int row = plan.first_row; row < plan.end_row; row += plan.row_step) code_row(writer, row, 0, edge);
            for (int row = 0; plan.edge_column && row < plan.end_row; ++row)
                code_row(writer, row, edge, settings.width);
        });
    }
};

}  // namespace

encoder_slice::encoder_slice(const encoder_settings& settings, slice_plan plan)
    : settings_(settings),
      plan_(plan),
      capacity_(worst_case_size()),
      row_capacity_(most_bytes(settings.format, macroblocks_covering(settings.width), 1)) {
    // Left uninitialised, the pages that no picture reaches cost only address space.
    if (capacity_ <= std::uint64_t{std::numeric_limits<std::ptrdiff_t>::max()})
        buffer_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(capacity_)]);
    if (!buffer_) throw std::bad_alloc();
}

void encoder_slice::encode(const source_picture& source, const quantiser& steps, std::span<std::uint8_t> room) {
    pipeline coder{settings_, source, steps};
    std::uint8_t* const own = buffer_.get();
    if (!settings_.extended) {
        std::uint8_t* const start = room.size() >= capacity_ ? room.data() : own;
        coded_ = {start, coder.code_standard(plan_, start)};
        return;
    }

    // Each row is a segment of its own, so the room need only hold the most that the next row takes. Where it does not,
    // the rows coded so far move to the buffer, which holds them all.
    std::uint8_t* start = room.data();
    std::uint8_t* next = start;
    for (int row = plan_.first_row; row < plan_.end_row; row += plan_.row_step) {
        if (start != own && std::uint64_t(room.data() + room.size() - next) < row_capacity_) {
            next = std::copy(start, next, own);
            start = own;
        }
        next = coder.code_extended(row, next);
    }
    coded_ = {start, next};
}

// A row of the extended layout always fits: the widest takes less than 10 MB.
bool encoder_slice::is_valid() const { return settings_.extended || coded_.size() <= max_length; }

std::uint64_t encoder_slice::worst_case_size() const {
    const std::uint64_t rows = (std::max(plan_.end_row - plan_.first_row, 0) + plan_.row_step - 1) / plan_.row_step;
    const std::uint64_t macroblocks =
        rows * macroblocks_covering(settings_.width) + (plan_.edge_column ? plan_.end_row : 0);
    return most_bytes(settings_.format, macroblocks, rows + 1);
}

}  // namespace Processing::QEL::Codecs::details::vorq
