/*
 * Turns a frame into pixels, block after block. `decode` reads the header and hands the one
 * picture, or two fields in turn, to a picture_decoder, which cuts the data into length-prefixed
 * segments, reads their macroblocks and puts the pixels of each at once. A read past the end of a
 * segment throws malformed, which `decode` turns into false, so a failed frame can leave `to`
 * partly written. Bits must be taken in exactly the order they were written, as nothing inside a
 * segment marks where a block starts.
 */
#include <algorithm>
#include <map>

#include "codecs/vorq/tables.h"
#include "core/byte_order.h"
#include "tests/codecs/vorq/reference.h"

namespace reference {
namespace {

struct malformed {};

struct bit_stream {
    const test::bytes& data;
    std::size_t at, end;  // in bits

    // Takes bits from the low end of a byte and fills the value from its low bit up: from 0x62,
    // read(4) gives 2 and the next read(4) gives 6. Zero bits give 0 and move nothing.
    int read(int count) {
        if (at + count > end) throw malformed();
        int value = 0;
        for (int i = 0; i < count; ++i, ++at) value |= (data.at(at / 8) >> at % 8 & 1) << i;
        return value;
    }

    /// Reads until `is_word` accepts the digits.
    std::string read_word(const std::function<bool(const std::string&)>& is_word) {
        std::string digits;
        // The first match wins, so no word may be the start of another. Words have 16 digits at
        // most.
        while (!is_word(digits += "01"[read(1)]))
            if (digits.size() == 16) throw malformed();
        return digits;
    }

    // The length counts its own three bytes, so 3 is an empty segment. `at` moves past the whole
    // segment, however much of it the returned stream goes on to read.
    bit_stream take_segment() {
        const std::size_t start = at, length = read(24);
        if (length < 3 || start + 8 * length > end) throw malformed();
        at = start + 8 * length;
        return {data, start + 24, at};
    }

    int read_dc_difference(int component) {
        const auto& words = dc_words(component);
        const auto size =
            int(std::ranges::find(
                    words, read_word([&](const std::string& word) { return std::ranges::count(words, word) != 0; })) -
                words.begin());
        // With its top bit set the value stands for itself, otherwise for a negative number: in
        // size 3, 5 is 5 and 2 is 2 - 7 = -5. Size 0 is tested first to keep it from a shift by
        // -1.
        const int value = read(size);
        return size == 0 || value >> (size - 1) ? value : value - ((1 << size) - 1);
    }

    /// Returns a bit for each row that got a level.
    int read_levels(block& levels) {
        // The end and escape words have dummy pairs, as they are told apart by their digits below.
        static const auto pairs = [] {
            std::map<std::string, std::pair<int, int>> all = {{"0110", {}}, {"000001", {}}};
            for (int run = 0; run < 32; ++run)
                for (int level = 0; const std::string& word : ac_words(run)) all[word] = {run, ++level};
            return all;
        }();
        // Index 0 is the DC, which the caller has set. The first level lands behind it: after a
        // run of 2, at index 3.
        for (int index = 0, rows = 0;;) {
            const std::string word = read_word([](const std::string& digits) { return pairs.contains(digits); });
            if (word == "0110") return rows;
            auto [run, level] = pairs.at(word);
            if (word == "000001") {
                // The offset of 2048 carries the sign, so no sign bit follows.
                run = read(6);
                level = read(12) - 2048;
            } else if (read(1)) {
                level = -level;
            }
            if ((index += run + 1) > 63) throw malformed();
            levels[vorq::zigzag_scan[index]] = level;
            rows |= 1 << vorq::zigzag_scan[index] / 8;
        }
    }

    // Counts zeros up to a 1, then reads as many bits: 0, 0, 1 and then 1, 0 give 3 + 1 = 4. Five
    // zeros have no closing 1; they add 31 to the run that follows.
    int read_skip_run() {
        int zeros = 0;
        while (zeros < 5 && !read(1)) ++zeros;
        return zeros == 5 ? 31 + read_skip_run() : (1 << zeros) - 1 + read(zeros);
    }
};

struct picture_decoder {
    vorq::format_code format;
    int width, height, quality;
    bool extended, short_dc;
    vorq::output_picture to;
    bool deep = to.format == vorq::output_format::p216;
    std::array<std::uint16_t, 4> predictors{};
    int samples[4][16][16] = {};

    void decode_block(bit_stream& bits, place at, bool empty, bool prefixed) {
        // Short-circuiting decides which bits are read. A prefixed block starts with 0 for DC and
        // AC, 11 for a DC alone or 10 for neither. Without a prefix both are there, and an empty
        // block takes no bits.
        const bool without_ac = empty || (prefixed && bits.read(1));
        if (!empty && (!without_ac || bits.read(1))) predictors[at.component] -= bits.read_dc_difference(at.component);

        // A short DC counts in eights, so the fresh predictors 128 and 1024 mean the same grey.
        block values{static_cast<std::int16_t>(predictors[at.component] * (short_dc ? 8 : 1))};
        // A flat block is 8 * DC without rounding, but a prefixed one whose AC list is empty takes
        // the transform, which adds 32. In 8 bits a DC of 1031 gives 8248 >> 6 = 128 the first way
        // and 8280 >> 6 = 129 the second.
        const int rows = without_ac ? 0 : bits.read_levels(values);
        if (without_ac || (rows == 0 && !prefixed))
            values.fill(8 * int{values[0]});
        else
            values = inverse_dct(values, rows & 1, quality);
        for (int i = 0; i < 64; ++i)
            samples[at.component][at.y + i / 8][at.x + i % 8] =
                deep ? std::clamp(values[i] >> 3, 0, 2047) : std::clamp(values[i] >> 6, 0, 255);
    }

    void put_pixel(int x, int y) const {
        const int j = x % 16, i = y % 16;
        // Even columns take Cb and odd ones Cr. Full chroma is averaged over the pair, rounding
        // up.
        const int* const line = samples[1 + x % 2][format == vorq::format_code::yuv420 ? i / 2 : i];
        const int chroma = vorq::has_full_chroma(format) ? (line[j & ~1] + line[j | 1] + 1) / 2 : line[j / 2];
        // The -1 of a missing alpha becomes 65535, or 255 in a byte. A decoded 2047 reaches 65504.
        const auto put = [&](vorq::output_plane plane, int at, int value) {
            if (!plane.data) return;
            if (deep) return lib::store_le<std::uint16_t>(plane.line(y) + 2 * at, value < 0 ? 65535 : value << 5);
            plane.line(y)[at] = static_cast<std::uint8_t>(value);
        };
        put(to.pixels, deep ? x : 2 * x + 1, samples[0][i][j]);
        put(deep ? to.chroma : to.pixels, deep ? x : 2 * x, chroma);
        put(to.alpha, x, vorq::has_alpha(format) ? samples[3][i][j] : -1);
    }

    void decode_row(bit_stream& bits, int x, int end, int y) {
        predictors.fill(short_dc ? 128 : 1024);
        // Above 0 the macroblock repeats the predictors, at 0 it is coded, and below 0 a new run
        // is due. Without `extended` the count stays negative and nothing is skipped.
        for (int skip = -1; x < end; x += 16, --skip) {
            if (extended && skip < 0) skip = bits.read_skip_run();
            // A run may cover the whole rest of the row, so equality passes.
            if (skip > (end - x + 15) / 16) throw malformed();
            bool empty = skip > 0;
            const bool prefixed = extended && !empty && !bits.read(1);
            for (const place at : coding_order(format)) {
                // Alpha comes last in the coding order, so this leaves the colour blocks as they
                // are.
                if (extended && !empty && at.component == 3 && at.x + at.y == 0) empty = bits.read(1);
                decode_block(bits, at, empty, prefixed);
            }
            for (int i = y; i < std::min(y + 16, height); ++i)
                for (int j = x; j < std::min(x + 16, end); ++j) put_pixel(j, i);
        }
    }

    void decode(bit_stream body) {
        for (int y = 0; extended && y < height; y += 16) {
            bit_stream bits = body.take_segment();
            decode_row(bits, 0, width, y);
        }
        // A single left-over column has its neighbour in the last whole macroblock. With more
        // columns over, the neighbour is known once the edge is decoded.
        bool beside_known = width > 1 && width % 16 == 1;
        for (int slice = 0; !extended && slice < 4; ++slice) {
            bit_stream bits = body.take_segment();
            // Slice 1, for example, takes the rows at 16, 80 and 144.
            for (int y = 16 * slice; y < height; y += 64) decode_row(bits, 0, width / 16 * 16, y);
            if (slice == 3 && width % 16 > 1 && bits.end - bits.at > 32) {
                for (int y = 0; y < height; y += 16) decode_row(bits, width / 16 * 16, width / 2 * 2, y);
                beside_known = true;
            }
        }
        if (!extended && width % 2)
            for (int y = 0; y < height; ++y) copy_left_pixel(y, beside_known);
    }

    /// The last column of an odd width takes the pixel on its left: its luma and alpha, and the Cb of its pair. Where
    /// that pixel isn't decoded either, mid grey and opaque.
    void copy_left_pixel(int y, bool beside_known) const {
        const int x = width - 1;
        const auto copy = [&](vorq::output_plane plane, int at, int from, int grey8, int grey16) {
            if (!plane.data) return;
            std::uint8_t* const line = plane.line(y);
            if (!deep)
                line[at] = static_cast<std::uint8_t>(beside_known ? line[from] : grey8);
            else
                lib::store_le<std::uint16_t>(line + 2 * at,
                                             beside_known ? lib::load_le<std::uint16_t>(line + 2 * from) : grey16);
        };
        // With a width of 19, x is 18: luma goes from byte 35 to 37 and Cb from 32 to 36. A width
        // of 1 has no source in the line, and `beside_known` is false for it.
        copy(to.pixels, deep ? x : 2 * x + 1, deep ? x - 1 : 2 * x - 1, 128, 0x8000);
        copy(deep ? to.chroma : to.pixels, deep ? x : 2 * x, deep ? x - 2 : 2 * x - 4, 128, 0x8000);
        copy(to.alpha, x, x - 1, 255, 0xffff);
    }
};

}  // namespace

bool decode(const test::bytes& frame, vorq::format_code format, int width, int height,
            const vorq::output_picture& to) try {
    bit_stream bits{frame, 0, 8 * frame.size()};
    const int first = bits.read(8), quality = first > 100 ? first - 100 : first < 50 ? first + 50 : first;
    const std::size_t offset = bits.read(24);
    if (first > 100 || offset == 4) {
        // In the extended layout the 24 bits above belong to the picture size. Two more reads
        // reach the flags and end at byte 8, where the segments start.
        const bool short_dc = first > 100 && (bits.read(16), bits.read(16) % 4 != 0);
        picture_decoder{format, width, height, quality, first > 100, short_dc, to}.decode(bits);
        return true;
    }
    if (offset > frame.size()) return false;
    for (const int field : {0, 1}) {
        // The second field has no header of its own: it starts right at the offset and shares the
        // first byte's quality.
        const vorq::output_picture lines{to.format, to.pixels.field(field), to.chroma.field(field),
                                         to.alpha.field(field)};
        picture_decoder{format, width, height / 2, quality, false, false, lines}.decode(
            field == 0 ? bit_stream{frame, 32, 8 * offset} : bit_stream{frame, 8 * offset, bits.end});
    }
    return true;
} catch (malformed) {
    return false;
}

}  // namespace reference
