// Input: a byte each for the format, the width, the height and the output, then a frame. Without the threads and the
// placeholder picture of the receiver's path, this reaches far more of the decoder in the same time.
//
// Besides not crashing, the decoder's copies for each vector target that this processor runs agree byte for byte,
// whether or not the frame decodes. The emulated target stands in for the device's.
#include <hwy/targets.h>

#include "codecs/vorq/decoder.h"
#include "fuzz/input.h"

namespace {

using namespace Processing::QEL::Codecs::details::vorq;

/// What a decode leaves: its answer and the three planes.
struct decoded {
    bool succeeded = false;
    fuzz::bytes pixels, chroma, alpha;

    bool operator==(const decoded&) const = default;
};

decoded decode(format_code format, int width, int height, bool deep, fuzz::byte_view frame) {
    const int alpha_stride = deep ? 2 * width : width;
    decoded out{false, fuzz::bytes(2 * width * height), fuzz::bytes(2 * width * height),
                fuzz::bytes(alpha_stride * height)};
    const output_picture picture{deep ? output_format::p216 : output_format::uyvy,
                                 {out.pixels.data(), 2 * width},
                                 {out.chroma.data(), 2 * width},
                                 {out.alpha.data(), alpha_stride}};
    out.succeeded = decoder::create(format, width, height, false)->decode_frame(frame, picture);
    return out;
}

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::array formats{format_code::yuv420, format_code::yuv422, format_code::yuv444, format_code::yuva422,
                                 format_code::yuva444};
    fuzz::input input({data, size});
    const format_code format = formats[input.number<std::uint8_t>() % formats.size()];
    const int width = 1 + input.number<std::uint8_t>(), height = 1 + input.number<std::uint8_t>() % 80;
    const bool deep = input.number<std::uint8_t>() % 2 != 0;
    const fuzz::bytes frame = input.piece();

    static const std::int64_t targets = (hwy::SupportedTargets() & HWY_TARGETS) | HWY_STATIC_TARGET;
    std::optional<decoded> first;
    for (std::int64_t left = targets; left != 0; left &= left - 1) {
        hwy::SetSupportedTargetsForTest(left & -left);
        const decoded result = decode(format, width, height, deep, frame);
        if (!first)
            first = result;
        else
            fuzz::require(result == *first);
    }
    hwy::SetSupportedTargetsForTest(0);
    return 0;
}
