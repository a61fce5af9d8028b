/*
 * Encodes a uniform dark grey picture once for each of two sizes and describes the stored frame to
 * callers. The static inside the template does the encoding at the first request for its size;
 * later requests only wrap a new descriptor around the same bytes.
 */
#include "codecs/placeholder.h"

#include <new>
#include <vector>

#include "codecs/vorq/encoder.h"
#include "core/singleton.h"

namespace Processing::QEL::Codecs {
namespace {

constexpr std::uint8_t no_chroma = 128;
constexpr std::uint8_t dark_grey = 48;

class encoded_still {
public:
    encoded_still(int width, int height) : width_(width), height_(height) {
        std::vector<std::uint8_t> line;
        for (int x = 0; x < width; ++x) line.insert(line.end(), {no_chroma, dark_grey});
        // Stride 0 makes every row read the same line, so no full picture has to be built.
        const vorq::picture still{{vorq::source_plane{line.data(), 0}}};

        const auto encoder = vorq::encoder::create({.width = width, .height = height});
        if (!encoder) throw std::bad_alloc();
        frame_.resize(vorq::output_capacity(width, height, false));
        frame_.resize(encoder->encode_progressive(still, frame_));
        frame_.shrink_to_fit();
    }

    placeholder as_placeholder(bool high_quality) const {
        return describe_placeholder(frame_, width_, height_, high_quality);
    }

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> frame_;
};

template <int Width, int Height>
const encoded_still& still_of_size() {
    // Never destroyed, so that the views already handed out stay valid while other statics are
    // torn down at exit.
    static const lib::never_destroyed<encoded_still> still(Width, Height);
    return *still;
}

}  // namespace

placeholder placeholder_picture(bool high_quality) {
    return (high_quality ? still_of_size<1920, 1080>() : still_of_size<640, 360>()).as_placeholder(high_quality);
}

}  // namespace Processing::QEL::Codecs
