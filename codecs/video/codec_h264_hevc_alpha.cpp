/*
 * Decodes pictures that hold colour above alpha by passing the stream to an inner decoder at twice
 * the height and splitting what comes back. What the inner decoder reports goes through
 * `describe_pending`, which halves the height again and notes whether the pending picture has 8 or
 * 16 bits. `fetch` relies on that note to choose the layout of the staging picture, so a picture
 * has to be described before it is fetched. The split then writes the colour, and the alpha where
 * the layout has room for it, to the caller's buffer.
 */
#include "codecs/video/codec_h264_hevc_alpha.h"

#include "codecs/compressed_frame.h"
#include "codecs/kernels/pixel_conversion.h"
#include "codecs/video/picture_layout.h"

namespace Processing::QEL::Codecs::details::video_codec_impl {
namespace {

using namespace pixel_conversion;

bool is_rgb(std::uint32_t layout) {
    return fourcc::is_one_of(layout, {fourcc::BGRA, fourcc::BGRX, fourcc::RGBA, fourcc::RGBX});
}

void uyva_to_rgb(const_plane uyvy, const_plane alpha, std::uint32_t layout, plane to, picture_size size) {
    if (layout == fourcc::BGRA || layout == fourcc::BGRX)
        uyva_to_bgra(uyvy, alpha, to, size);
    else
        uyva_to_rgba(uyvy, alpha, to, size);
}

/// The destination has no chroma row for the last row of an odd height.
void write_nv12(const_plane uyvy, plane to, picture_size size) {
    // At a height of 5, four rows are converted with their chroma and the fifth gives only luma.
    // The chroma still starts after all five luma rows.
    const int paired_rows = size.height / 2 * 2;
    uyvy_to_nv12(uyvy, to, plane_after(to, size.height), {size.width, paired_rows});
    // Taking the luma out of UYVY is the same work whether it means alpha or brightness, so the
    // alpha kernel serves here. At an even height it gets zero rows.
    uyvy_luma_to_alpha(plane_after(uyvy, paired_rows), plane_after(to, paired_rows),
                       {size.width, size.height - paired_rows});
}

// Expects the colour in the first `size.height` rows of `staged` and the alpha in the luma of as
// many rows below. An unknown layout gives false with nothing written.
bool split_8_bit(plane staged, std::uint32_t layout, plane to, picture_size size) {
    const plane bottom = plane_after(staged, size.height);
    if (layout == fourcc::UYVY || layout == fourcc::UYVA) {
        copy_uyvy(staged, to, size);
        if (layout == fourcc::UYVA) uyvy_luma_to_alpha(bottom, narrow_plane_after(to, size.height), size);
    } else if (layout == fourcc::NV12) {
        write_nv12(staged, to, size);
    } else if (is_rgb(layout)) {
        // The alpha is packed in place, over the half that it is read from. With the staging
        // stride of 2 * width, sample i moves from byte 2 * i + 1 to byte i, so a kernel that goes
        // forward does not overwrite what it has yet to read.
        const plane alpha{bottom.data, size.width};
        uyvy_luma_to_alpha(bottom, alpha, size);
        uyva_to_rgb(staged, alpha, layout, to, size);
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<codec_interface::video> codec_h264_hevc_alpha::create(const video_frame_descriptor& first,
                                                                      std::uint64_t flags) {
    if (first.fourcc != fourcc::A264 && first.fourcc != fourcc::AEVC) return nullptr;
    return std::unique_ptr<video>(new codec_h264_hevc_alpha(flags));
}

bool codec_h264_hevc_alpha::submit(video_frame_descriptor& out, const video_frame_descriptor& in, buffer_view frame) {
    out = {};
    // The inner format is the peer's word: any other could nest this codec without end, or slip past the stream gate.
    const auto header = compressed_frame_header::read_checked(frame);
    if (!header || (header->fourcc != fourcc::H264 && header->fourcc != fourcc::HEVC)) return false;
    // The size is that of the visible picture, before the height is doubled for the inner decoder.
    if (!is_usable_size({in.width, in.height})) return false;

    video_frame_descriptor stacked = in;
    stacked.fourcc = header->fourcc;
    stacked.height *= 2;
    if (!inner_.submit(out, stacked, frame)) return false;
    describe_pending(out);
    return true;
}

bool codec_h264_hevc_alpha::fetch(video_frame_descriptor& out, const video_frame_descriptor& requested,
                                  std::uint8_t* destination, std::ptrdiff_t stride) {
    out = {};
    const picture_size size{requested.width, requested.height};
    if (!is_usable_size(size)) return false;

    video_frame_descriptor stacked = requested;
    // The depth of the pending picture decides this, not the requested layout; the split converts
    // between the two.
    stacked.fourcc = sixteen_bit_ ? fourcc::P216 : fourcc::UYVY;
    stacked.height *= 2;
    // P216 has a chroma plane as large as its luma plane, hence the second doubling: a 1920x1080
    // picture needs 4320 rows of 3840 bytes, against 2160 rows for UYVY.
    const plane staged = staging_.as_plane(2 * size.width, sixteen_bit_ ? 2 * stacked.height : stacked.height);
    video_frame_descriptor next;
    if (!inner_.fetch(next, stacked, staged.data, staged.stride)) return false;

    const plane to{destination, stride};
    const bool written = sixteen_bit_ ? split_16_bit(staged, requested.fourcc, to, size)
                                      : split_8_bit(staged, requested.fourcc, to, size);
    // This replaces `sixteen_bit_` with the depth of the next picture, so it has to come after the
    // split, which needs the old value. It also runs when the split failed, to keep the note in
    // step with the inner decoder.
    describe_pending(next);
    if (written) out = next;
    return written;
}

bool codec_h264_hevc_alpha::drain(video_frame_descriptor& out) {
    if (!inner_.drain(out)) return false;
    describe_pending(out);
    return true;
}

void codec_h264_hevc_alpha::describe_pending(video_frame_descriptor& picture) {
    // Without a format there is no picture to describe, and the depth noted earlier stays.
    if (picture.fourcc == 0) return;
    // The depth must be read before the next line overwrites the format that it comes from.
    sixteen_bit_ = picture.fourcc == fourcc::P216;
    picture.fourcc = sixteen_bit_ ? fourcc::PA16 : fourcc::UYVA;
    picture.has_alpha = true;
    picture.height /= 2;
}

bool codec_h264_hevc_alpha::split_16_bit(plane staged, std::uint32_t layout, plane to, picture_size size) {
    // All the luma comes before all the chroma. For 1080 visible rows, the colour's luma starts at
    // row 0, the alpha at row 1080 and the colour's chroma at row 2160; the chroma rows that
    // belong to the alpha half are not read.
    const const_plane alpha = plane_after(staged, size.height);
    const const_plane chroma = plane_after(staged, 2 * size.height);
    if (layout == fourcc::P216 || layout == fourcc::PA16) {
        // `copy_plane` is given bytes, two for each 16-bit sample. A chroma row is as long as a
        // luma row, since each pair of pixels shares one U and one V.
        const picture_size bytes{2 * size.width, size.height};
        copy_plane(staged, to, bytes);
        copy_plane(chroma, plane_after(to, size.height), bytes);
        if (layout == fourcc::PA16) copy_plane(alpha, plane_after(to, 2 * size.height), bytes);
    } else if (layout == fourcc::UYVY || layout == fourcc::UYVA) {
        p216_to_uyvy(staged, chroma, to, size);
        if (layout == fourcc::UYVA) alpha16_to_alpha8(alpha, narrow_plane_after(to, size.height), size);
    } else if (is_rgb(layout)) {
        const auto narrow = narrowed_.as_uyva(size);
        p216_to_uyvy(staged, chroma, narrow.uyvy, size);
        alpha16_to_alpha8(alpha, narrow.alpha, size);
        uyva_to_rgb(narrow.uyvy, narrow.alpha, layout, to, size);
    } else {
        return false;
    }
    return true;
}

}  // namespace Processing::QEL::Codecs::details::video_codec_impl
