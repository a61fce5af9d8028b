// Input: a byte each for the format, the width, the height and the output, then a frame. Without the threads and the
// placeholder picture of the receiver's path, this reaches far more of the decoder in the same time.

#include "codecs/vorq/decoder.h"
#include "fuzz/input.h"

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Processing::QEL::Codecs::details::vorq;
    constexpr std::array formats{format_code::yuv420, format_code::yuv422, format_code::yuv444, format_code::yuva422,
                                 format_code::yuva444};
    fuzz::input input({data, size});
    const format_code format = formats[input.number<std::uint8_t>() % formats.size()];
    const int width = 1 + input.number<std::uint8_t>(), height = 1 + input.number<std::uint8_t>() % 80;
    const bool deep = input.number<std::uint8_t>() % 2 != 0;
    const fuzz::bytes frame = input.piece();

    const int alpha_stride = deep ? 2 * width : width;
    fuzz::bytes pixels(2 * width * height), chroma(pixels.size()), alpha(alpha_stride * height);
    const output_picture picture{deep ? output_format::p216 : output_format::uyvy,
                                 {pixels.data(), 2 * width},
                                 {chroma.data(), 2 * width},
                                 {alpha.data(), alpha_stride}};
    static_cast<void>(decoder::create(format, width, height, false)->decode_frame(frame, picture));
    return 0;
}
