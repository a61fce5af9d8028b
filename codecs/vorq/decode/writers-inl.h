// Samples of a strip to the output's pixels, once for each of Highway's targets. The luma comes in registers, straight
// from the transform; the chroma and alpha from lines of the strip that the transform has filled first.

#if defined(QEL_VORQ_WRITERS_INL_H) == defined(HWY_TARGET_TOGGLE)
#ifdef QEL_VORQ_WRITERS_INL_H
#undef QEL_VORQ_WRITERS_INL_H
#else
#define QEL_VORQ_WRITERS_INL_H
#endif

#include <cstring>

#include "codecs/vorq/picture.h"
#include "codecs/vorq/vector_ops-inl.h"

HWY_BEFORE_NAMESPACE();
namespace Processing::QEL::Codecs::details::vorq::HWY_NAMESPACE {

HWY_INLINE void store_raw(words values, std::uint8_t* line, int x) {
    hn::StoreU(hn::BitCast(byte_tag(), values), byte_tag(), line + 2 * x);
}

/// The chroma of the pixels from `x` on, each pair's in the low half of a 32-bit lane.
template <bool FullChroma>
HWY_INLINE sums chroma_of_pairs(const std::int16_t* line, int x) {
    const sum_tag wide;
    if constexpr (FullChroma) {
        const sums both = hn::BitCast(wide, hn::Load(word_tag(), line + x));
        return hn::ShiftRight<1>((both & hn::Set(wide, 0xffff)) + hn::ShiftRight<16>(both) + hn::Set(wide, 1));
    } else {
        return hn::PromoteTo(wide, hn::Load(hn::Half<word_tag>(), &line[x / 2]));
    }
}

/// Writes the pixels of eight lines of a strip from their luma and the chroma in `from`, each line a whole strip wide
/// and beginning where the planes of `to` do. 4:2:0 chroma (`HalfHeight`) serves two lines; 4:4:4 chroma is averaged
/// over each pixel pair. Unlike the encoder's loads, these stores go without asking the cache for the next strip's
/// lines: asked, they took longer.
template <output_format Output, bool FullChroma, bool HalfHeight>
class band_writer {
public:
    /// For the lines from `first` on, of which the first `lines` are the picture's.
    band_writer(const sample_strip& from, int first, int lines, const output_picture& to)
        : chroma_(from[cb][first >> HalfHeight].data()) {
        for (int y = 0; y < block_size; ++y) {
            const bool inside = first + y < lines;
            pixels_[y] = inside ? to.pixels.line(first + y) : spare_;
            if constexpr (Output == output_format::p216) pairs_[y] = inside ? to.chroma.line(first + y) : spare_;
        }
    }

    /// The pixels from `x` on of line `y`, whose luma is in the top bits of each word of `luma`, the others clear.
    HWY_INLINE void write(int y, int x, words luma) const {
        constexpr std::ptrdiff_t red = sizeof(strip_plane) / sizeof(std::int16_t);
        const std::int16_t* const blue = chroma_ + (y >> HalfHeight) * strip_width;
        const words chroma = hn::BitCast(word_tag(), chroma_of_pairs<FullChroma>(blue, x) |
                                                         hn::ShiftLeft<16>(chroma_of_pairs<FullChroma>(blue + red, x)));
        if constexpr (Output == output_format::uyvy) {
            store_raw(chroma | luma, pixels_[y], x);
        } else {
            store_raw(luma, pixels_[y], x);
            store_raw(hn::ShiftLeft<shift_to_16_bits>(chroma), pairs_[y], x);
        }
    }

private:
    const std::int16_t* chroma_;  ///< the Cb of the first line; the Cr lies a plane further
    std::uint8_t* pixels_[block_size];
    std::uint8_t* pairs_[block_size];

    /// Takes the lines below the picture.
    alignas(64) std::uint8_t spare_[2 * strip_width];
};

/// Writes `lines` whole lines of the alpha plane, if `to` has one: the stream's, or opaque.
template <output_format Output>
void write_alpha(const sample_strip& from, bool has_alpha, int lines, const output_plane& to) {
    if (!to.data) return;
    for (int y = 0; y < lines; ++y) {
        if (!has_alpha) {
            std::memset(to.line(y), 0xff, Output == output_format::uyvy ? strip_width : 2 * strip_width);
            continue;
        }
        for (int x = 0; x < strip_width; x += lanes) {
            if constexpr (Output == output_format::uyvy)
                hn::StoreU(hn::DemoteTo(narrow_tag(), load(from[alpha][y], x)), narrow_tag(), to.line(y) + x);
            else
                store_raw(hn::ShiftLeft<shift_to_16_bits>(load(from[alpha][y], x)), to.line(y), x);
        }
    }
}

}  // namespace Processing::QEL::Codecs::details::vorq::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
