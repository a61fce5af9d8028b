#include <gtest/gtest.h>

#include "recv/sync/genlock_pace.h"

namespace {

using namespace qel::reference::recv;
using namespace std::chrono_literals;

TEST(genlock_pace, follows_a_source_that_is_faster_or_slower_for_an_hour) {
    constexpr media_period host_block{1600, 48'000};
    for (const std::chrono::nanoseconds arrival_period : {33'000'000ns, 33'700'000ns}) {
        genlock_pace pace;
        // The source's clock wraps on the way.
        const auto source_clock = [&](std::chrono::nanoseconds time) {
            return static_cast<source_time>(time / arrival_period * 33'366'667 - 1'000'000'000'000);
        };
        std::chrono::nanoseconds now{};
        int blocks = 0;
        for (; now < 1h; ++blocks) {
            const auto start = now = std::max(now, pace.next_local());
            pace.resynchronise_if_far_from(source_clock(now));
            while (!pace.is_due(source_clock(now))) now = (now / arrival_period + 1) * arrival_period;
            pace.follow_source(start, host_block);
        }
        EXPECT_NEAR(blocks, static_cast<double>(1h / arrival_period) * 1.001, 3);
    }
}

TEST(genlock_pace, uses_the_nominal_period_without_a_source) {
    QELlib_video_frame_v2_t field{};
    EXPECT_FALSE(media_period::of(field).is_valid());
    field.frame_rate_num = 30'000;
    field.frame_rate_den = 1001;
    field.format_type = QELlib_frame_format_type_field_1;

    genlock_pace pace;
    pace.follow_local_clock(1s, media_period::of(field));
    EXPECT_EQ(pace.next_local(), 1s + 16'683'333ns);
}

}  // namespace
