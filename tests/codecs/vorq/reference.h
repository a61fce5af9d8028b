#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codecs/vorq/encoder.h"
#include "tests/support/bytes.h"

/// A slow, plain Vorq codec: a sample, a block and a bit at a time. Of the library it uses only the lists in tables.h.
namespace reference {

/// In raster order.
using block = std::array<int, 64>;

/// The levels of 11-bit samples.
block forward_dct(const block& samples, int quality, bool short_dc);

/// The samples in eighths, before they are limited.
block inverse_dct(const block& levels, bool first_row_coded, int quality);

/// A block of a macroblock: its component (Y, Cb, Cr, A) and its first sample.
struct place {
    int component, x, y;
};
std::vector<place> coding_order(vorq::format_code format);

/// The code words as digits in stream order: by DC size, and for a run by level less one.
const std::vector<std::string>& dc_words(int component);
const std::vector<std::string>& ac_words(int run);

struct stream_format {
    int width, height;
    vorq::format_code format;
    int quality = 98;
    bool extended = false, short_dc = false;
    int narrowest_edge_column = 1;
};

/// Gives the levels of a block of the macroblock at (x, y).
using level_source = std::function<block(int x, int y, place)>;

/// A frame of one picture.
test::bytes write_frame(const stream_format& stream, const level_source& levels);

/// A frame from the digits of its slices or rows; other characters are ignored.
test::bytes frame_of_bits(const stream_format& stream, const std::vector<std::string>& segments);

/// The frame of `encoder`, or with `grey_edges` the picture of `encoder_slices`. The settings are taken as they are.
test::bytes encode(const vorq::encoder_settings& settings, const vorq::picture& source, bool grey_edges = false);

/// Two frames of one picture as one of two fields.
test::bytes join_fields(test::bytes first, const test::bytes& second);

/// False for a malformed frame.
bool decode(const test::bytes& frame, vorq::format_code format, int width, int height, const vorq::output_picture& to);

}  // namespace reference
