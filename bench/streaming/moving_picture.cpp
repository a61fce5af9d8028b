/*
 * Builds one tall tiled picture once and cuts each frame out of it as a pointer to a later
 * starting line, so both ends can rebuild frame n from n alone. Checking goes the other way: the
 * timecode of a decoded frame picks the window to compare it with, in short runs of bytes, so that
 * local damage is not averaged away. Frames borrow the pixels, so the picture must outlive them.
 */
#include "bench/streaming/moving_picture.h"

#include <cstdlib>

#include "bench/photograph.h"

namespace bench {
namespace {

constexpr int lines_per_frame = 7, positions = 17;

/// Coding leaves a mean error of about 2 in a run of bytes. A damaged slice or a neighbouring frame leaves 40 or more.
constexpr int run_size = 128, max_mean_error = 16;

int error_of_run(const std::uint8_t* left, const std::uint8_t* right) {
    int sum = 0;
    for (int i = 0; i < run_size; ++i) sum += std::abs(left[i] - right[i]);
    return sum;
}

}  // namespace

moving_picture::moving_picture(video_mode wanted, std::string_view photograph) : mode(wanted) {
    constexpr int photograph_stride = 2 * photograph_width;
    const int stride = 2 * mode.width, lines = mode.height + lines_per_frame * positions;
    pixels_.resize(stride * lines);
    for (int y = 0; y < lines; ++y)
        for (int x = 0; x < stride; ++x)
            pixels_[y * stride + x] = photograph[y % photograph_height * photograph_stride + x % photograph_stride];
}

QELlib_video_frame_v2_t moving_picture::frame(std::int64_t number) const {
    QELlib_video_frame_v2_t record{};
    record.width = mode.width;
    record.height = mode.height;
    record.fourcc = QELlib_FourCC_video_type_UYVY;
    record.frame_rate_num = mode.frame_rate;
    record.frame_rate_den = 1;
    record.format_type = QELlib_frame_format_type_progressive;
    record.timecode = number;
    record.line_stride = 2 * mode.width;
    record.data = const_cast<std::uint8_t*>(&pixels_[number % positions * lines_per_frame * record.line_stride]);
    return record;
}

bool moving_picture::is_shown_by(const QELlib_video_frame_v2_t& decoded) const {
    // A negative number would give `frame` a negative index.
    if (decoded.timecode < 0) return false;
    const QELlib_video_frame_v2_t sent = frame(decoded.timecode);
    if (decoded.fourcc != sent.fourcc || decoded.width != sent.width || decoded.height != sent.height) return false;
    // The line must hold a whole number of runs, or the last one would read beyond it: 640 pixels
    // are 1280 bytes, or ten runs. The decoded frame keeps its own stride, which may differ.
    for (int y = 0; y < sent.height; ++y)
        for (int x = 0; x < sent.line_stride; x += run_size)
            if (error_of_run(sent.data + y * sent.line_stride + x, decoded.data + y * decoded.line_stride + x) >
                max_mean_error * run_size)
                return false;
    return true;
}

}  // namespace bench
