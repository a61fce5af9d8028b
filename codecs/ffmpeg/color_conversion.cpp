/*
 * Converts a decoded FFmpeg picture to the layout that a host asked for. `convert` gathers planes,
 * size and colour matrix in a `job`; `convert_pixels` then chooses a function by the source
 * format, and that function chooses the kernel by the kind of target. A pair without a kernel ends
 * in a `default` that returns false. The alpha plane of "UYVA" is added at the end, after the
 * colour has been written.
 */
#include "codecs/ffmpeg/color_conversion.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "codecs/kernels/pixel_conversion.h"
#include "codecs/video/picture_layout.h"
#include "convert/converters.h"
#include "core/fourcc.h"

namespace Processing::QEL::Codecs::details::color_conversion {
namespace {

using namespace gorlib;
using namespace pixel_conversion;

/// The kinds of destination that have converters of their own.
enum class target { uyvy, bgra, rgba, nv12, p216, unknown };

// Layouts that differ only in alpha share a kind: "BGRX" is written like "BGRA", and "UYVA" like
// "UYVY", with its extra plane left to `convert`.
target target_of(std::uint32_t layout) {
    switch (layout) {
        case fourcc::UYVY:
        case fourcc::UYVA: return target::uyvy;
        case fourcc::BGRA:
        case fourcc::BGRX: return target::bgra;
        case fourcc::RGBA:
        case fourcc::RGBX: return target::rgba;
        case fourcc::NV12: return target::nv12;
        case fourcc::P216: return target::p216;
        default: return target::unknown;
    }
}

// Holds what any of the kernels may need, so that the functions below share one signature. Fields
// that a source or target has no use for are filled in all the same and simply not read; an NV12
// picture, for instance, has no third plane, and its `v` is null.
struct job {
    const_plane y, u, v, alpha;  // `u` holds the pairs of a semi-planar picture
    target kind;
    plane to, to_chroma;
    picture_size size;
    color_matrix matrix;
};

// Names the accepted source formats with more than 8 bits per sample; `matrix_of` needs this to
// choose between the two variants of a matrix.
bool is_deep(int pixel_format) { return pixel_format == AV_PIX_FMT_YUV420P10LE || pixel_format == AV_PIX_FMT_P010LE; }

// A picture that signals SMPTE 170M gets `bt601` as NV12 but `bt601_deep` as P010. BT.2020 has a
// single variant, which serves both depths.
color_matrix matrix_of(const AVFrame& picture) {
    const bool deep = is_deep(picture.format);
    switch (picture.colorspace) {
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: return deep ? bt601_deep : bt601;
        case AVCOL_SPC_BT709: return deep ? bt709_deep : bt709;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: return bt2020;
        default: return deep ? bt2020 : bt709;
    }
}

// The matrix goes only to the RGB kernels. "UYVY" and "NV12" remain YUV, so there the samples are
// just rearranged, with chroma resampled where the layouts differ.
bool convert_yuv420p(const job& j) {
    switch (j.kind) {
        case target::uyvy: yuv420p_to_uyvy(j.y, j.u, j.v, j.to, j.size); return true;
        case target::bgra: yuv420p_to_bgra(j.y, j.u, j.v, j.to, j.size, j.matrix); return true;
        case target::rgba: yuv420p_to_rgba(j.y, j.u, j.v, j.to, j.size, j.matrix); return true;
        case target::nv12: i420_to_nv12(j.y, j.u, j.v, j.to, j.to_chroma, j.size); return true;
        default: return false;
    }
}

bool convert_yuv422p(const job& j) {
    switch (j.kind) {
        case target::uyvy: yuv422p_to_uyvy(j.y, j.u, j.v, j.to, j.size); return true;
        case target::bgra: yuv422p_to_bgra(j.y, j.u, j.v, j.to, j.size, j.matrix); return true;
        case target::rgba: yuv422p_to_rgba(j.y, j.u, j.v, j.to, j.size, j.matrix); return true;
        default: return false;
    }
}

// Alpha can be woven into the pixels of the RGB layouts alone. Other targets take the path without
// alpha, and for "UYVA" `convert` copies the alpha plane afterwards.
bool convert_yuva422p(const job& j) {
    switch (j.kind) {
        case target::bgra: yuva422p_to_bgra(j.y, j.u, j.v, j.alpha, j.to, j.size, j.matrix); return true;
        case target::rgba: yuva422p_to_rgba(j.y, j.u, j.v, j.alpha, j.to, j.size, j.matrix); return true;
        default: return convert_yuv422p(j);
    }
}

// The source is semi-planar: `j.u` carries the interleaved U and V pairs, and `j.v` is not used.
// The same holds for `convert_p010`.
bool convert_nv12(const job& j) {
    switch (j.kind) {
        case target::uyvy: nv12_to_uyvy(j.y, j.u, j.to, j.size); return true;
        case target::bgra: nv12_to_bgra(j.y, j.u, j.to, j.size, j.matrix); return true;
        case target::rgba: nv12_to_rgba(j.y, j.u, j.to, j.size, j.matrix); return true;
        case target::nv12: copy_nv12(j.y, j.u, j.to, j.to_chroma, j.size); return true;
        case target::p216: nv12_to_p216(j.y, j.u, j.to, j.to_chroma, j.size); return true;
        default: return false;
    }
}

bool convert_yuv420p10(const job& j) {
    switch (j.kind) {
        case target::uyvy: yuv420p10_to_uyvy(j.y, j.u, j.v, j.to, j.size); return true;
        case target::bgra: yuv420p10_to_bgra(j.y, j.u, j.v, j.to, j.size, j.matrix); return true;
        case target::rgba: yuv420p10_to_rgba(j.y, j.u, j.v, j.to, j.size, j.matrix); return true;
        case target::nv12: yuv420p10_to_nv12(j.y, j.u, j.v, j.to, j.to_chroma, j.size); return true;
        case target::p216: yuv420p10_to_p216(j.y, j.u, j.v, j.to, j.to_chroma, j.size); return true;
        default: return false;
    }
}

bool convert_p010(const job& j) {
    switch (j.kind) {
        case target::uyvy: p010_to_uyvy(j.y, j.u, j.to, j.size); return true;
        case target::bgra: p010_to_bgra(j.y, j.u, j.to, j.size, j.matrix); return true;
        case target::rgba: p010_to_rgba(j.y, j.u, j.to, j.size, j.matrix); return true;
        case target::nv12: p010_to_nv12(j.y, j.u, j.to, j.to_chroma, j.size); return true;
        case target::p216: p010_to_p216(j.y, j.u, j.to, j.to_chroma, j.size); return true;
        default: return false;
    }
}

bool convert_pixels(int pixel_format, const job& j) {
    switch (pixel_format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P: return convert_yuv420p(j);
        case AV_PIX_FMT_YUV422P: return convert_yuv422p(j);
        case AV_PIX_FMT_YUVA422P: return convert_yuva422p(j);
        case AV_PIX_FMT_NV12: return convert_nv12(j);
        case AV_PIX_FMT_YUV420P10LE: return convert_yuv420p10(j);
        case AV_PIX_FMT_P010LE: return convert_p010(j);
        default: return false;
    }
}

}  // namespace

bool convert(const AVFrame& picture, std::uint32_t layout, plane to) {
    // Planes that the pixel format lacks come out with a null pointer, which is harmless as long
    // as a kernel is given only the planes its format has.
    const auto source = [&](int index) { return const_plane{picture.data[index], picture.linesize[index]}; };
    const picture_size size{picture.width, picture.height};
    // `to_chroma` is worked out for every layout, although only the "NV12" and "P216" kernels
    // write to it.
    const job j{.y = source(0),
                .u = source(1),
                .v = source(2),
                .alpha = source(3),
                .kind = target_of(layout),
                .to = to,
                .to_chroma = plane_after(to, size.height),
                .size = size,
                .matrix = matrix_of(picture)};
    // Leaving here, before the alpha plane is touched, is what keeps the destination unwritten
    // when the pair is not supported.
    if (!convert_pixels(picture.format, j)) return false;

    if (layout == fourcc::UYVA) {
        // Alpha takes one byte per pixel where "UYVY" takes two, hence the halved stride. For 1920
        // by 1080 with a stride of 3840, the alpha plane begins 4147200 bytes in and has a stride
        // of 1920.
        const plane to_alpha = narrow_plane_after(to, size.height);
        // This is the one accepted source format with an alpha plane, so for the others `j.alpha`
        // must not be read.
        if (picture.format == AV_PIX_FMT_YUVA422P)
            copy_plane(j.alpha, to_alpha, size);
        else
            fill_plane(to_alpha, size, 255);
    }
    return true;
}

}  // namespace Processing::QEL::Codecs::details::color_conversion
