// Input: a byte that chooses between decoding and passing through, then audio messages.
#include "fuzz/messages.h"
#include "recv/input/audio_path.h"

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qel::reference::recv;
    constexpr std::array color_formats{100, 308};
    fuzz::input input({data, size});
    const int color_format = color_formats[input.number<std::uint8_t>() % color_formats.size()];

    audio_allocator allocator;
    recv_audio_path path(allocator, receiver_options::for_color_format(color_format, true).value(), [](audio_frame) {});
    while (!input.empty()) path.decode(*fuzz::take_message(input, wire::message_type::audio));
    return 0;
}
