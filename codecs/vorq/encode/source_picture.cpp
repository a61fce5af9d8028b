/*
 * Cuts a picture into strips of samples, whatever its input format. A table of plane layouts turns
 * pixel positions into byte offsets for the null check, the moved plane pointers and the copies.
 * Full-width areas are loaded straight from the picture, while narrower ones go through a zeroed
 * buffer on the stack; padding and chroma reduction follow. Loading changes nothing in the object,
 * so threads can share it as long as each has its own strip.
 */
#include "codecs/vorq/encode/source_picture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "codecs/vorq/encode/loaders.h"

namespace Processing::QEL::Codecs::details::vorq {
namespace {

/// How a plane's bytes cover the picture. A plane that is not read has none.
struct plane_layout {
    int bytes_per_pair = 0;
    bool whole_pairs = false;  ///< the last pixel of an odd width is read with its partner's bytes
    bool half_height = false;

    // Five pixels take 12 bytes in UYVY, which rounds up to three pairs, but 10 in YUY2.
    int bytes_for(int pixels) const { return (whole_pairs ? pixels + pixels % 2 : pixels) * bytes_per_pair / 2; }
};

// Sizes the lines of the copies in load_narrow, so no bytes_per_pair in layout_of may exceed it.
constexpr int max_bytes_per_pair = 4;

std::array<plane_layout, 3> layout_of(const encoder_settings& settings) {
    const bool with_alpha = has_alpha(settings.format);
    switch (settings.input) {
        case input_format::uyvy:
        case input_format::uyva: return {{{4, true}, {with_alpha ? 2 : 0}, {}}};
        case input_format::yuy2: return {{{4}, {}, {}}};
        case input_format::p216: return {{{4}, {4}, {with_alpha ? 4 : 0}}};
        case input_format::nv12:
        case input_format::nv12_contiguous: return {{{2}, {2, true, true}, {}}};
        case input_format::yuv422p: return {{{2}, {1}, {1}}};
    }
    return {};
}

}  // namespace

bool can_code(input_format input, format_code format) {
    const bool without_alpha = format == format_code::yuv420 || format == format_code::yuv422;
    switch (input) {
        case input_format::uyvy:
        case input_format::yuy2: return without_alpha;
        case input_format::uyva:
        case input_format::p216: return without_alpha || format == format_code::yuva422;
        case input_format::nv12:
        case input_format::nv12_contiguous: return format == format_code::yuv420;
        case input_format::yuv422p: return format == format_code::yuv422;
    }
    return false;
}

source_picture::source_picture(const picture& source, const encoder_settings& settings, edge_padding padding)
    : source_(source), settings_(settings), padding_(padding) {
    const bool uyvy = settings.input == input_format::uyvy || settings.input == input_format::uyva;
    // The stride may be negative, hence the absolute value. At width 5 whole pairs need 12 bytes,
    // so a stride of 10 marks the last pair as cut.
    last_pair_cut_ = uyvy && std::abs(source.planes[0].stride) < layout_of(settings)[0].bytes_for(settings.width);
}

source_picture source_picture::field(int index) const {
    source_picture lines = *this;
    // Only the planes change: last_pair_cut_ stays as it was found from the whole picture's
    // stride.
    for (source_plane& plane : lines.source_.planes) plane = plane.field(index);
    return lines;
}

bool source_picture::is_complete() const {
    // The chroma is located from plane 0, so plane 1 may be null here.
    if (settings_.input == input_format::nv12_contiguous) return source_.planes[0].data != nullptr;
    return std::ranges::equal(source_.planes, layout_of(settings_), [](source_plane plane, plane_layout layout) {
        return plane.data || !layout.bytes_per_pair;
    });
}

void source_picture::load(region area, sample_strip& to) const {
    const picture from = planes_at(area.x, area.y);
    if (area.columns == strip_width)
        load_lines(from, settings_.input, has_alpha(settings_.format), area.lines, to);
    else
        load_narrow(from, area, to);

    if (area.columns < strip_width || area.lines < macroblock_size)
        pad_strip(to, padding_, settings_.input, settings_.format, area.columns, area.lines);
    // Comes after the padding, so that the reduction works on filled macroblocks. NV12 chroma
    // already has half the lines.
    if (settings_.format == format_code::yuv420 && !is_nv12(settings_.input)) downsample_chroma_420(to);
}

picture source_picture::planes_at(int x, int y) const {
    picture moved = source_;
    if (settings_.input == input_format::nv12_contiguous)
        moved.planes[1] = {moved.planes[0].line(settings_.height), moved.planes[0].stride};

    const auto layouts = layout_of(settings_);
    // Planes that are not read keep their pointers, which may be null. The offsets need an even x,
    // as whole pairs would round an odd one up.
    for (std::size_t i = 0; i < layouts.size(); ++i)
        if (layouts[i].bytes_per_pair)
            moved.planes[i].data = moved.planes[i].line(layouts[i].half_height ? y / 2 : y) + layouts[i].bytes_for(x);
    return moved;
}

// The loaders read whole strips, so they get a copy of what the picture has.
void source_picture::load_narrow(const picture& from, region area, sample_strip& to) const {
    std::uint8_t copies[3][macroblock_size][strip_width / 2 * max_bytes_per_pair] = {};
    picture copy;
    const auto layouts = layout_of(settings_);
    for (std::size_t i = 0; i < layouts.size() && layouts[i].bytes_per_pair; ++i) {
        const bool cut = i == 0 && last_pair_cut_ && area.columns % 2 != 0;
        // A cut line lacks the V and the second Y of its last pair, two bytes that must not be
        // read.
        const int size = layouts[i].bytes_for(area.columns) - (cut ? 2 : 0);
        // Rounds up, so that five lines bring three chroma lines.
        for (int y = 0; y < (layouts[i].half_height ? (area.lines + 1) / 2 : area.lines); ++y) {
            std::uint8_t* const line = copies[i][y];
            std::memcpy(line, from.planes[i].line(y), size);
            if (!cut) continue;
            // With 5 columns size is 10, and byte 6 holds the V of the pair before. One column at
            // the start of a later strip gives offset -2, which lies in the strip before, so this
            // reads the source and not the copy. A picture one pixel wide has no V at all and gets
            // the neutral 128.
            line[size] = area.x + area.columns > 1 ? from.planes[i].line(y)[size - 4] : 128;  // the last V there is
            line[size + 1] = line[size - 1];
        }
        copy.planes[i] = {copies[i][0], sizeof copies[i][0]};
    }
    load_lines(copy, settings_.input, has_alpha(settings_.format), area.lines, to);
}

}  // namespace Processing::QEL::Codecs::details::vorq
