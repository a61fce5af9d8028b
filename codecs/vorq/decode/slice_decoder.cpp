#include "codecs/vorq/decode/slice_decoder.h"

#include <algorithm>
#include <optional>

#include "codecs/vorq/decode/inverse_dct.h"
#include "codecs/vorq/decode/macroblock_reader.h"
#include "codecs/vorq/decode/writers.h"
#include "codecs/vorq/segment.h"
#include "codecs/vorq/slice_turns.h"

namespace Processing::QEL::Codecs::details::vorq {
namespace {

/// A last slice with no more than this after its rows comes from an encoder that leaves the edge column out.
constexpr std::ptrdiff_t max_bits_without_edge_column = 32;

/// Removes the slice or extended row that `data` begins with and returns what follows its length. Nothing when the
/// length is missing, doesn't cover itself or reaches past the data.
std::optional<std::span<const std::uint8_t>> take_segment(std::span<const std::uint8_t>& data) {
    const std::size_t length = data.size() >= length_size ? load_length(data.data()) : 0;
    if (length < length_size || length > data.size()) return std::nullopt;
    const auto content = data.first(length).subspan(length_size);
    data = data.subspan(length);
    return content;
}

bool skip_segments(std::span<const std::uint8_t>& data, int count) {
    while (count-- > 0)
        if (!take_segment(data)) return false;
    return true;
}

/// Takes macroblocks from the stream to the picture, a strip at a time.
struct pipeline {
    explicit pipeline(const coded_picture& picture) : coded(picture) {}

    const coded_picture& coded;
    int rows = macroblocks_covering(coded.height);
    dequant_table steps{coded.header.quality};
    coefficient_strip levels{};
    sample_strip samples{};

    /// Decodes the columns from `x` up to `end` of a macroblock row, from fresh predictors.
    bool decode_row(macroblock_reader& reader, int row, int x, int end) {
        const int y = row * macroblock_size, lines = std::min(coded.height - y, macroblock_size);
        reader.start_row(macroblocks_covering(end - x));
        for (; x < end; x += strip_width) {
            const int columns = std::min(end - x, strip_width), macroblocks = macroblocks_covering(columns);
            if (!reader.read(levels, macroblocks)) return false;
            strip_output output({x, y, columns, lines}, coded.output);
            inverse_dct(levels, coded.format, macroblocks, steps, samples, lines, output.lines());
            output.finish();
        }
        return true;
    }

    bool decode_extended(int index) {
        const int count = slice_count(coded), first = rows * index / count, end = rows * (index + 1) / count;
        auto data = coded.body;
        if (!skip_segments(data, first)) return false;
        for (int row = first; row < end; ++row) {
            const auto bytes = take_segment(data);
            if (!bytes) return false;
            macroblock_reader reader(*bytes, coded.format, coded.header);
            if (!decode_row(reader, row, 0, coded.width)) return false;
        }
        return true;
    }

    /// The standard layout leaves out the last column of an odd width. Each slice fills it beside its own rows, and
    /// the last one beside the edge column, so that the slices still write disjoint pixels.
    void complete_last_column(int row, bool beside_known) const {
        const int y = row * macroblock_size, lines = std::min(coded.height - y, macroblock_size);
        vorq::complete_last_column(coded.output, coded.width - 1, y, lines, beside_known);
    }

    bool decode_standard(int index) {
        auto data = coded.body;
        const auto bytes = skip_segments(data, index) ? take_segment(data) : std::nullopt;
        if (!bytes) return false;

        macroblock_reader reader(*bytes, coded.format, coded.header);
        const int edge = coded.width - coded.width % macroblock_size, even_width = coded.width & ~1;
        const bool odd_beside_rows = coded.width % 2 != 0 && edge == even_width;
        for (int row = index; row < rows; row += standard_slices) {
            if (!decode_row(reader, row, 0, edge)) return false;
            if (odd_beside_rows) complete_last_column(row, edge != 0);
        }
        if (index != standard_slices - 1 || edge == even_width) return true;

        const bool has_edge_column = reader.bits_left() > max_bits_without_edge_column;
        for (int row = 0; row < rows; ++row) {
            if (has_edge_column && !decode_row(reader, row, edge, even_width)) return false;
            if (even_width != coded.width) complete_last_column(row, has_edge_column);
        }
        return true;
    }
};

}  // namespace

int slice_count(const coded_picture& coded) {
    return coded.header.extended ? std::min(macroblocks_covering(coded.height), most_slices) : standard_slices;
}

bool decode_untaken_slices(const coded_picture& coded, std::span<std::atomic<bool>> taken, std::size_t first) {
    std::optional<pipeline> stages(std::in_place, coded);
    bool all_decoded = true;
    code_untaken_slices(taken, first, [&](std::size_t index) {
        const int slice = static_cast<int>(index);
        if (coded.header.extended ? stages->decode_extended(slice) : stages->decode_standard(slice)) return;
        // What a malformed piece left in the working memory must not reach the next one.
        all_decoded = false;
        stages.emplace(coded);
    });
    return all_decoded;
}

}  // namespace Processing::QEL::Codecs::details::vorq
