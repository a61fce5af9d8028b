// Input: a byte with the host's colour format, a byte that says whether it takes fields, then video messages.
#include "codecs/picture_limit.h"
#include "codecs/placeholder.h"
#include "codecs/vorq/encoder.h"
#include "fuzz/messages.h"
#include "recv/input/video_path.h"

namespace Processing::QEL::Codecs {

/// Stands in for the library's still, which this build leaves out. The path decodes and converts the still for every
/// frame that it can't decode, and at full size that would be nearly all of the fuzzer's work. This one has a thirtieth
/// of the width and height, and ends in a partial row of macroblocks as the full one does.
placeholder placeholder_picture(bool high_quality) {
    constexpr int width = 64, height = 36;
    static const std::vector<std::uint8_t> still = [] {
        const std::vector<std::uint8_t> grey_line(2 * width, 128);
        const vorq::picture grey{{vorq::source_plane{grey_line.data(), 0}}};
        std::vector<std::uint8_t> frame(vorq::output_capacity(width, height, false));
        frame.resize(vorq::encoder::create({.width = width, .height = height})->encode_progressive(grey, frame));
        return frame;
    }();
    return describe_placeholder(still, width, height, high_quality);
}

}  // namespace Processing::QEL::Codecs

namespace {

using namespace qel::reference::recv;

/// Large pictures that are allowed only cost time. Those beyond the largest that a receiver decodes stay in, since they
/// must be refused.
bool is_slow(const wire::stream_message& message) {
    const std::optional<wire::video_info> info = wire::video_info::read(message);
    const std::int64_t pixels = info ? std::int64_t{info->width} * info->height : 0;
    return pixels > 1 << 18 && pixels <= Processing::QEL::Codecs::largest_picture_pixels;
}

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::array color_formats{0, 1, 2, 3, 100, 101, 301, 308};
    fuzz::input input({data, size});
    const int color_format = color_formats[input.number<std::uint8_t>() % color_formats.size()];
    const bool allow_fields = input.number<std::uint8_t>() % 2 != 0;

    video_allocator allocator;
    recv_video_path path(allocator, receiver_options::for_color_format(color_format, allow_fields).value(),
                         [](video_frame) {});
    while (!input.empty()) {
        const wire::message_ptr message = fuzz::take_message(input, wire::message_type::video);
        if (!is_slow(*message)) path.decode(*message);
    }
    return 0;
}
