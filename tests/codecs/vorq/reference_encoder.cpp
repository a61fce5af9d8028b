/*
 * Writes a frame as strings of the digits 0 and 1, which are packed into bytes at the end.
 * `encode` supplies a level source that gathers samples through `macroblock` and transforms them;
 * `write_frame` spreads the rows over segments, `row_bits` codes one row, and `frame_of_bits` adds
 * the header and lengths. The source is called in coding order, which DC prediction follows. The
 * word lists and `coding_order` serve the decoder too, so a change to them moves both sides at
 * once.
 */
#include <algorithm>
#include <bit>
#include <iterator>
#include <sstream>
#include <utility>

#include "codecs/vorq/tables.h"
#include "core/byte_order.h"
#include "tests/codecs/vorq/reference.h"

namespace reference {
namespace {

using enum vorq::input_format;

std::vector<std::string> split(std::string_view words) {
    std::istringstream text{std::string(words)};
    return {std::istream_iterator<std::string>(text), {}};
}

// The low bit comes first, as the decoder reads it: number(5, 4) is 1010. Higher bits are dropped,
// which skip_code relies on.
std::string number(int value, int bits) {
    std::string digits;
    for (int i = 0; i < bits; ++i) digits += "01"[value >> i & 1];
    return digits;
}

// Starts on a new byte at each call and fills the last one with zeros, which keeps segments byte
// aligned.
void append(test::bytes& to, const std::string& digits) {
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i % 8 == 0) to.push_back(0);
        to.back() |= (digits[i] == '1') << i % 8;
    }
}

// A negative difference is stored with 2^size - 1 added, which leaves its top bit clear: -5 has
// size 3 and becomes 2, written 010. Zero is a word with no digits behind it.
std::string dc_code(int component, int difference) {
    const int size = std::bit_width(unsigned(std::abs(difference)));
    return dc_words(component).at(size) + number(difference < 0 ? difference + (1 << size) - 1 : difference, size);
}

// Leaves out the DC and the closing 0110, so an empty result tells the callers that there are no
// AC levels.
std::string ac_codes(const block& levels) {
    std::string digits;
    for (int index = 1, run = 0; index < 64; ++index, ++run) {
        const int level = levels[vorq::zigzag_scan[index]];
        if (level == 0) continue;
        // A pair without a word is escaped, with 12 bits for the level, enough for -2048 to 2047.
        if (run < 32 && std::abs(level) <= std::ssize(ac_words(run)))
            digits += ac_words(run)[std::abs(level) - 1] + (level < 0 ? "1" : "0");
        else
            digits += "000001" + number(run, 6) + number(level + 2048, 12);
        // The loop adds one before the next index, so the run restarts at 0.
        run = -1;
    }
    return digits;
}

// The top 1 of run + 1 also ends the zeros: 4 makes 5, binary 101, so 00, 1 and the low bits 10. A
// run of 35 is 00000 followed by the code of 4.
std::string skip_code(int run) {
    if (run > 30) return "00000" + skip_code(run - 31);
    const int zeros = std::bit_width(unsigned(run + 1)) - 1;
    return std::string(zeros, '0') + "1" + number(run + 1, zeros);
}

/// The macroblocks from `x` up to `end`, from fresh predictors.
std::string row_bits(const stream_format& stream, const level_source& source, int x, int end, int y) {
    std::vector<int> predictors(4, stream.short_dc ? 128 : 1024);
    std::string digits;
    int skipped = 0;
    for (; x < end; x += 16) {
        std::string whole[2], prefixed[2];  // colour, alpha
        bool coded[2] = {};
        for (const place at : coding_order(stream.format)) {
            const block levels = source(x, y, at);
            // The old DC less the new one, since the decoder subtracts it. In a skipped macroblock
            // both are equal, so its predictors don't change.
            const int difference = std::exchange(predictors[at.component], levels[0]) - levels[0];
            const std::string dc = dc_code(at.component, difference), ac = ac_codes(levels);
            // Both forms are built side by side, because the shorter one is known only when the
            // macroblock is complete.
            whole[at.component == 3] += dc + ac + "0110";
            prefixed[at.component == 3] += !ac.empty() ? "0" + dc + ac + "0110" : difference ? "11" + dc : "10";
            coded[at.component == 3] |= difference != 0 || !ac.empty();
        }
        if (!stream.extended) {
            digits += whole[0] + whole[1];
        } else if (!coded[0] && !coded[1]) {
            ++skipped;
        } else {
            // On equal lengths the prefixed form wins. The alpha digits count here even if a
            // single 1 replaces them below.
            const bool plain = whole[0].size() + whole[1].size() < prefixed[0].size() + prefixed[1].size();
            const std::string* chosen = plain ? whole : prefixed;
            // A run of 0 is written too, as the digit 1.
            digits += skip_code(std::exchange(skipped, 0)) + (plain ? "1" : "0") + chosen[0];
            if (vorq::has_alpha(stream.format)) digits += coded[1] ? "0" + chosen[1] : "1";
        }
    }
    // Skipped macroblocks at the end of a row have no coded one to carry their run.
    return skipped ? digits + skip_code(skipped) : digits;
}

/// The samples that the encoders see in the macroblock at (x, y).
struct macroblock {
    const vorq::encoder_settings& settings;
    const vorq::picture& source;
    int x, y;
    // The part of the macroblock that lies inside the picture; the rest is padded.
    int columns = std::min(settings.width - x, 16), lines = std::min(settings.height - y, 16);
    bool half_chroma = settings.input == nv12 || settings.input == nv12_contiguous;

    /// Column j and line i count the component's own samples.
    int stored(int component, int j, int i) const {
        const bool chroma = component == 1 || component == 2;
        const int column = (chroma ? x / 2 : x) + j, line = (chroma && half_chroma ? y / 2 : y) + i;
        // An index into interleaved chroma, Cb even and Cr odd. For uyvy, Cr of column 3 is entry
        // 7, at byte 14.
        const int pair = 2 * column + component - 1;
        // Bytes times 8 and words shifted right by 5 both arrive as 11-bit samples.
        const auto byte = [&](int plane, int at, int below = 0) {
            return 8 * source.planes[plane].line(line + below)[at];
        };
        const auto word = [&](int plane, int at) {
            return lib::load_le<std::uint16_t>(source.planes[plane].line(line) + 2 * at) >> 5;
        };
        switch (settings.input) {
            case uyvy:
            case uyva: return component == 3 ? byte(1, column) : byte(0, chroma ? 2 * pair : 2 * column + 1);
            case yuy2: return byte(0, chroma ? 2 * pair + 1 : 2 * column);
            case p216: return chroma ? word(1, pair) : word(component == 3 ? 2 : 0, column);
            case nv12: return chroma ? byte(1, pair) : byte(0, column);
            case nv12_contiguous: return chroma ? byte(0, pair, settings.height) : byte(0, column);
            default: return byte(component, column);
        }
    }

    int padded(int component, int j, int i) const {
        const bool chroma = component == 1 || component == 2;
        const int rows = chroma && half_chroma ? (lines + 1) / 2 : lines;
        // The last row is repeated to the end of its 8 x 8 block, and a block wholly below is
        // grey: with 6 rows, 6 and 7 copy row 5 while 8 to 15 are 1024. If the macroblock is cut
        // on the right as well, an `own_plane` component turns grey at once.
        if (i >= rows) {
            const bool own_plane = component == 3 || half_chroma || (component == 0 && settings.input == p216);
            return (columns < 16 && own_plane) || i / 8 > (rows - 1) / 8 ? 1024 : padded(component, j, rows - 1);
        }
        // These inputs turn grey right at the edge. Of 5 columns, half-height chroma keeps 3
        // samples and other chroma 2.
        if (component == 3 || (settings.input != uyvy && settings.input != uyva))
            return j < (!chroma ? columns : (columns + half_chroma) / 2) ? stored(component, j, i) : 1024;
        if (chroma) return stored(component, std::min(j, (columns - 1) / 2), i);
        if (j < columns) return stored(0, j, i);
        // Repeats the last pair, not the last sample, within its block: with 6 columns, 6 and 7
        // take 4 and 5.
        return j / 8 > (columns - 1) / 8 ? 1024 : stored(0, (columns - 1) / 2 * 2 + (j - columns) % 2, i);
    }

    // Repeats nothing and drops an odd last column: of 5 columns luma keeps 4 and chroma 2. This
    // goes with an edge that is coded from 2 columns up.
    int grey_padded(int component, int j, int i) const {
        if (component == 3) return j < columns && i < lines ? stored(3, j, i) : 1023;
        return j < columns / 2 * (component == 0 ? 2 : 1) && i < lines ? stored(component, j, i) : 1024;
    }

    int sample(int component, int j, int i, bool grey_edges) const {
        const auto at = [&](int line) {
            return grey_edges ? grey_padded(component, j, line) : padded(component, j, line);
        };
        if (component % 3 == 0 || settings.format != vorq::format_code::yuv420 || half_chroma) return at(i);
        // Full-height chroma is halved by averaging two lines, rounding up. With grey edges, a
        // last line without a partner is taken alone instead of being mixed with 1024.
        return grey_edges && 2 * i + 1 == lines ? at(2 * i) : (at(2 * i) + at(2 * i + 1) + 1) / 2;
    }
};

}  // namespace

std::vector<place> coding_order(vorq::format_code format) {
    // The order is that of the stream: six blocks for code 0, twelve for 4 and 7, sixteen for 9
    // and eight for another code. Alpha has to stay last, as both directions handle it after the
    // colour.
    std::vector<place> order = {{0, 0, 0}, {0, 8, 0}, {0, 0, 8}, {0, 8, 8}, {1, 0, 0}, {2, 0, 0}};
    const int code = static_cast<int>(format);
    if (code != 0) order.insert(order.end(), {{1, 0, 8}, {2, 0, 8}});
    if (code == 4 || code == 9) order.insert(order.end(), {{1, 8, 0}, {2, 8, 0}, {1, 8, 8}, {2, 8, 8}});
    if (code == 7 || code == 9) order.insert(order.end(), {{3, 0, 0}, {3, 8, 0}, {3, 0, 8}, {3, 8, 8}});
    return order;
}

// Alpha shares the luma words.
const std::vector<std::string>& dc_words(int component) {
    static const auto luma = split(vorq::luma_dc_words), chroma = split(vorq::chroma_dc_words);
    return component == 1 || component == 2 ? chroma : luma;
}

const std::vector<std::string>& ac_words(int run) {
    // Each list is split on first use and then kept in place, so returned references stay valid.
    // `run` must be below 32.
    static std::array<std::vector<std::string>, 32> words;
    if (words[run].empty()) words[run] = split(vorq::run_level_words[run]);
    return words[run];
}

test::bytes frame_of_bits(const stream_format& stream, const std::vector<std::string>& segments) {
    test::bytes frame;
    // The extended header has 8 bytes. The standard one has 4, and its offset of 4 marks a single
    // picture.
    if (stream.extended)
        append(frame, number(stream.quality + 100, 8) + number(stream.width, 16) + number(stream.height, 16) +
                          number(0, 4) + number(int(stream.format), 4) + number(stream.short_dc ? 3 : 0, 16));
    else
        append(frame, number(stream.quality, 8) + number(4, 24));
    for (std::string digits : segments) {
        std::erase_if(digits, [](char c) { return c != '0' && c != '1'; });
        // The length includes its own three bytes: 10 digits give 3 + 2 = 5. An empty segment is
        // written as well, with length 3.
        append(frame, number(3 + int(digits.size() + 7) / 8, 24) + digits);
    }
    return frame;
}

test::bytes write_frame(const stream_format& stream, const level_source& levels) {
    std::vector<std::string> segments(stream.extended ? 0 : 4);
    const int edge = stream.width / 16 * 16;
    for (int y = 0; y < stream.height; y += 16) {
        if (stream.extended)
            segments.push_back(row_bits(stream, levels, 0, stream.width, y));
        else
            segments[y / 16 % 4] += row_bits(stream, levels, 0, edge, y);
    }
    // The edge goes behind all whole macroblocks of the fourth slice, where the decoder looks for
    // it, so the loop above has to finish first.
    if (!stream.extended && stream.width - edge >= stream.narrowest_edge_column)
        for (int y = 0; y < stream.height; y += 16) segments[3] += row_bits(stream, levels, edge, stream.width, y);
    return frame_of_bits(stream, segments);
}

test::bytes encode(const vorq::encoder_settings& settings, const vorq::picture& source, bool grey_edges) {
    const stream_format stream{settings.width,    settings.height,   settings.format,   settings.quality,
                               settings.extended, settings.short_dc, grey_edges ? 2 : 1};
    return write_frame(stream, [&](int x, int y, place at) {
        const macroblock area{settings, source, x, y};
        block samples;
        for (int i = 0; i < 64; ++i) samples[i] = area.sample(at.component, at.x + i % 8, at.y + i / 8, grey_edges);
        block levels = forward_dct(samples, settings.quality, settings.short_dc);
        // With a short DC, a block that has AC levels stops at 255. A flat one may reach 256, as
        // samples of 2047 do after division by 8 and rounding.
        if (settings.short_dc && !ac_codes(levels).empty()) levels[0] = std::min(levels[0], 255);
        return levels;
    });
}

test::bytes join_fields(test::bytes first, const test::bytes& second) {
    // The offset of the second field replaces the 4: a first frame of 300 bytes stores 44, 1, 0.
    // The second frame loses its header, so both must have the same quality.
    for (int i = 0; i < 3; ++i) first[1 + i] = static_cast<std::uint8_t>(first.size() >> 8 * i);
    first.insert(first.end(), second.begin() + 4, second.end());
    return first;
}

}  // namespace reference
