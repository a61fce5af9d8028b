#include "codecs/vorq/encode/rate_control.h"

#include <gtest/gtest.h>

#include "codecs/vorq/encode/quantiser.h"
#include "codecs/vorq/encoder_slices.h"
#include "codecs/vorq/frame_header.h"
#include "tests/codecs/vorq/fixtures.h"

namespace {

using test::bytes;
using test::frame_from;

int quality_of(const bytes& frame) { return vorq::frame_header::read(frame).value().quality; }

TEST(quantiser, snaps_its_first_quality_and_ignores_later_ones_out_of_range) {
    for (const auto& [asked, snapped] :
         {std::pair{-5, 52}, {50, 52}, {53, 52}, {91, 90}, {92, 92}, {93, 93}, {99, 99}, {120, 99}})
        EXPECT_EQ(vorq::quantiser(asked, false).quality(), snapped);

    vorq::quantiser steps(80, false);
    EXPECT_FALSE(steps.set_quality(50) || steps.set_quality(100) || steps.set_quality(81));
    EXPECT_TRUE(steps.set_quality(51));
    EXPECT_EQ(steps.quality(), 52);
}

TEST(quantiser, switches_short_dc_with_hysteresis) {
    vorq::quantiser steps(98, true);
    for (const auto& [quality, short_dc] : {std::pair{98, false}, {90, false}, {88, true}, {90, true}, {92, false}}) {
        steps.set_quality(quality);
        EXPECT_EQ(steps.short_dc(), short_dc) << quality;
        EXPECT_EQ(steps.scales()[0], short_dc ? 4096 : 32767);
    }
}

TEST(rate_control, steps_by_the_distance_from_the_target) {
    // The thresholds are 1100, 1320, 1584, 1900 and 2280, and 900, 720, 576, 460 and 368.
    const struct {
        int size, quality, next;
    } cases[] = {{2281, 80, 75}, {2280, 80, 76}, {1321, 80, 78}, {1320, 80, 79}, {1001, 80, 79},
                 {1000, 80, 0},  {999, 80, 82},  {720, 92, 93},  {719, 92, 94},  {368, 92, 96},
                 {367, 92, 97},  {367, 80, 86},  {500, 96, 97},  {500, 97, 0},   {950, 98, 99},
                 {950, 99, 0},   {1200, 52, 0},  {2500, 56, 0},  {2000, 56, 52}};
    for (const auto [size, quality, next] : cases) {
        vorq::rate_control rate;
        rate.set_target(1000);
        EXPECT_EQ(rate.next_quality(size, quality).value_or(0), next) << size << " at " << quality;
    }
}

TEST(rate_control, near_the_target_steps_only_when_the_last_four_sizes_agree) {
    vorq::rate_control rate;
    EXPECT_EQ(rate.next_quality(5000, 80), std::nullopt);
    rate.set_target(1000);
    for (const auto& [size, next] : {std::pair{1100, 79}, {1100, 79}, {950, 82}, {950, 0}, {950, 82}, {1050, 0}})
        EXPECT_EQ(rate.next_quality(size, 80).value_or(0), next);
}

TEST(rate_control, a_budget_lowers_the_quality_of_the_retry_and_caps_the_thresholds) {
    const struct {
        int budget, size, quality, retry;
    } cases[] = {{800, 800, 80, 0},   {800, 801, 80, 79}, {800, 1600, 80, 72},  {666, 1332, 80, 71},
                 {800, 1600, 56, 51}, {7, 10, 80, 77},    {1, 1 << 30, 99, 51}, {0, 1600, 80, 0}};
    vorq::rate_control rate;
    for (const auto [budget, size, quality, retry] : cases) {
        EXPECT_EQ(rate.set_budget(budget), std::nullopt);
        EXPECT_EQ(rate.retry_quality(size, quality).value_or(0), retry) << size << " of " << budget;
    }

    rate.set_target(1000);
    EXPECT_EQ(rate.set_budget(1320), std::nullopt);
    EXPECT_EQ(rate.set_budget(600), 450);
    rate.set_target(1000);
    EXPECT_EQ(rate.next_quality(550, 80), 82);
    EXPECT_EQ(rate.next_quality(551, 80), 79);
}

TEST(rate_control, moves_an_encoder_at_first_pictures_only) {
    const test::planes source = test::make_planes(vorq::input_format::uyvy, 64, 32, test::patchwork);
    const auto encoder = vorq::encoder::create({.width = 64, .height = 32, .extended = true, .short_dc = true});
    const auto field = [&](int index) {
        return frame_from([&](auto to) { return encoder->encode_field(source.source(), to, index); });
    };

    encoder->set_rate_thresholds(10);
    EXPECT_EQ(quality_of(field(0)), 98);
    EXPECT_EQ(quality_of(field(1)), 98);
    EXPECT_EQ(quality_of(field(0)), 93);

    encoder->set_frame_budget(3);
    EXPECT_EQ(quality_of(field(1)), 93);
    EXPECT_EQ(field(0),
              test::encode({.width = 64, .height = 32, .quality = 52, .extended = true, .short_dc = true}, source));
}

TEST(rate_control, encoder_slices_gives_half_of_its_budget_and_target_to_the_first_field) {
    const test::planes source = test::make_planes(vorq::input_format::uyvy, 64, 32, test::patchwork);
    const auto encoder = vorq::encoder_slices::create(vorq::format_code::yuv422, 64, 64, 98);
    const auto field = [&] {
        return frame_from([&](auto to) { return encoder->encode_field(source.source(), to, 0); });
    };
    const int size = static_cast<int>(field().size()) - 4;

    encoder->set_frame_budget(2 * size);
    EXPECT_EQ(quality_of(field()), 98);
    encoder->set_frame_budget(2 * size - 1);
    const bytes retried = field();
    EXPECT_EQ(quality_of(retried), 97);

    encoder->set_frame_budget(0);
    encoder->set_rate_thresholds(static_cast<int>(retried.size()));
    EXPECT_EQ(quality_of(field()), 97);
    EXPECT_EQ(quality_of(field()), 93);
}

}  // namespace
