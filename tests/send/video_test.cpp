/*
 * Sends raw pictures through a sender and decodes what arrives, to check colour, size, bit rate,
 * fields and payload layout at high and low quality. The helpers lay out planes in memory, turn a
 * received message back into UYVY and alpha, and compare with a small tolerance, as the codec is
 * lossy. A first payload byte above 100 is taken for the extended layout and one below 100 for the
 * standard layout, which older and plain receivers need. Several tests depend on the order of
 * events: the sender keeps its latest picture for receivers that come later, and who is connected
 * when a frame is made decides its layout.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "codecs/vorq/decoder.h"
#include "core/clock.h"
#include "send/video/picture_buffer.h"
#include "tests/send/raw_receiver.h"
#include "tests/support/wait.h"

namespace {

using test::bytes;
using test::raw_receiver;
using test::video_info_of;
using wire::frame_format;

struct decoded {
    explicit decoded(const wire::message_ptr& message)
        : info(video_info_of(message)), uyvy(2 * info.width * info.height), alpha(info.width * info.height) {
        const auto decoder =
            vorq::decoder::create(vorq::format_of(info.fourcc).value(), info.width, info.height, false);
        EXPECT_TRUE(decoder->decode_picture(message->payload(),
                                            {.pixels{uyvy.data(), 2 * info.width}, .alpha{alpha.data(), info.width}}));
    }

    /// U, Y, V and alpha of an even pixel.
    std::array<int, 4> at(int x, int y) const {
        // UYVY packs two pixels into U, Y, V, Y, so an even x starts a group, while an odd one
        // would swap U and V. At (8, 8) in a picture 32 wide the index is 264, and bytes 528 to
        // 530 are read.
        const int index = y * info.width + x;
        return {uyvy[2 * index], uyvy[2 * index + 1], uyvy[2 * index + 2], alpha[index]};
    }

    // Declared before the buffers because their sizes are computed from it: two bytes a pixel for
    // UYVY and one for alpha.
    wire::video_info info;
    bytes uyvy, alpha;
};

void expect_color(const std::array<int, 4>& actual, const std::array<int, 4>& expected) {
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 3) << "component " << i;
}

/// `pattern` over and over in each of the planes, which are given with their sizes.
bytes planes(std::initializer_list<std::pair<int, bytes>> list) {
    bytes all;
    // Each plane starts its pattern afresh, and a pattern must not be empty. {4, {1, 2}} followed
    // by {2, {9}} gives 1 2 1 2 9 9.
    for (const auto& [size, pattern] : list)
        for (int i = 0; i < size; ++i) all.push_back(pattern[i % pattern.size()]);
    return all;
}

TEST(send_video, moving_hd_reaches_both_qualities_and_settles_at_its_bit_rate) {
    constexpr int width = 1920, height = 1080, frames = 24, target = 275'297;
    const test::sender source;
    const raw_receiver high(source), low(source);
    low.tell(source, "<qel_video quality='low' quality_timestamp='77'/>");

    // Each frame starts two lines further down.
    bytes scene = test::patterned_bytes(2 * width * (height + 2 * frames));
    // A ramp between 40 and 200, kept without noise as the reference for the error below. In the
    // scene, luma (the odd bytes) gets -8 to 7 added, which gives the encoder detail to spend bits
    // on; U is 100 and V is 150 everywhere.
    const auto smooth = [](int x, int y) { return 40 + std::abs((x + 2 * y) / 8 % 320 - 160); };
    for (std::size_t i = 0; i < scene.size(); ++i)
        scene[i] = i % 2 ? smooth(i / 2 % width, i / 2 / width) + scene[i] % 16 - 8 : 100 + i % 4 * 25;

    QELlib_video_frame_v2_t frame = test::video_frame(fourcc::UYVY, width, height, scene);
    wire::message_ptr large, small;
    double recent_size = 0;
    for (int n = 0; n < frames; ++n) {
        frame.data = &scene[n * 4 * width];
        QELlib_send_send_video_v2(source, &frame);
        // Both copies are read before the next frame is sent, so that no frame is overtaken by a
        // newer one.
        large = high.read();
        small = low.read();
        ASSERT_TRUE(large && small);
        // Only the last 8 of the 24 frames count, which leaves the rate control 16 frames to
        // settle. Their mean has to lie between about 234'000 and 316'600 bytes.
        if (n >= frames - 8) recent_size += large->payload().size() / 8.0;
    }
    EXPECT_NEAR(recent_size, target, target * 0.15);

    const decoded full(large), preview(small);
    EXPECT_EQ(std::tuple(full.info.fourcc, full.info.width, full.info.height, full.info.quality),
              std::tuple(fourcc::VRQ2, width, height, wire::video_quality::high));
    EXPECT_EQ(std::tuple(preview.info.width, preview.info.height, preview.info.quality, preview.info.quality_timestamp),
              std::tuple(640, 360, wire::video_quality::low, 77));
    for (const decoded* picture : {&full, &preview}) {
        // 1 for the full picture and 3 for the preview, so that the same spot is compared in both:
        // x = 100 reads column 300 in the one and column 100 in the other. The step of two keeps
        // the column even for at(), and 2 * (frames - 1) is the 46 lines by which the last frame
        // is shifted.
        const int scale = width / picture->info.width;
        double error = 0;
        for (int y = 0; y < 360; ++y)
            for (int x = 0; x < 640; x += 2)
                error +=
                    std::abs(picture->at(x * 3 / scale, y * 3 / scale)[1] - smooth(3 * x, 3 * y + 2 * (frames - 1)));
        // If the noise is evenly spread, it alone makes a mean error of 4 in the full picture, so
        // the limit leaves little room for coding errors.
        EXPECT_LT(error / (320 * 360), 5) << picture->info.width;
    }
}

TEST(send_video, every_input_format_arrives_in_its_colour_at_both_qualities) {
    // Wider than 640, so that each format also goes through the scaling for low quality.
    constexpr int width = 704, height = 36, n = width * height;
    struct input {
        std::uint32_t code;
        // The planes in the order in which the format stores them. In P216 and PA16 a sample has
        // two bytes, the low one first, so {0, 62} carries 62 in its high byte.
        bytes data;
        // The alpha expected on arrival. BGRX and RGBX hold 90 in their fourth byte as well, but
        // there it must be ignored and 255 has to come out.
        int alpha;
    };
    // Red is U 102, Y 62, V 240.
    const input inputs[] = {
        {fourcc::UYVY, planes({{2 * n, {102, 62, 240, 62}}}), 255},
        {fourcc::UYVA, planes({{2 * n, {102, 62, 240, 62}}, {n, {90}}}), 90},
        {fourcc::BGRA, planes({{4 * n, {0, 0, 255, 90}}}), 90},
        {fourcc::BGRX, planes({{4 * n, {0, 0, 255, 90}}}), 255},
        {fourcc::RGBA, planes({{4 * n, {255, 0, 0, 90}}}), 90},
        {fourcc::RGBX, planes({{4 * n, {255, 0, 0, 90}}}), 255},
        {fourcc::I420, planes({{n, {62}}, {n / 4, {102}}, {n / 4, {240}}}), 255},
        {fourcc::YV12, planes({{n, {62}}, {n / 4, {240}}, {n / 4, {102}}}), 255},
        {fourcc::NV12, planes({{n, {62}}, {n / 2, {102, 240}}}), 255},
        {fourcc::P216, planes({{2 * n, {0, 62}}, {2 * n, {0, 102, 0, 240}}}), 255},
        {fourcc::PA16, planes({{2 * n, {0, 62}}, {2 * n, {0, 102, 0, 240}}, {2 * n, {0, 90}}}), 90},
    };
    const test::sender source;
    const raw_receiver high(source), low(source);
    low.tell(source, "<qel_video quality='low'/>");
    for (input each : inputs) {
        SCOPED_TRACE(std::string(reinterpret_cast<const char*>(&each.code), 4));
        const QELlib_video_frame_v2_t frame = test::video_frame(each.code, width, height, each.data);
        // The frame points into each.data, which is gone after this iteration, so the sender must
        // have finished with it by then.
        QELlib_send_send_video_async_v2(source, &frame);
        QELlib_send_send_video_async_v2(source, nullptr);
        for (const raw_receiver* receiver : {&high, &low}) {
            const decoded picture(receiver->read());
            EXPECT_EQ(picture.info.fourcc, each.alpha == 255 ? fourcc::VRQ2 : fourcc::VRQ7);
            EXPECT_EQ(picture.info.width, receiver == &high ? width : 640);
            // The last line and the last even column are where a wrong stride or plane size would
            // show.
            expect_color(picture.at(picture.info.width - 2, picture.info.height - 1), {102, 62, 240, each.alpha});
        }
    }
}

TEST(send_video, an_interleaved_frame_travels_as_two_fields) {
    const test::sender source(R"("codec": {"vrq": {"mode": "4:2:0"}})");
    const raw_receiver high(source), low(source);
    low.tell(source, "<qel_video quality='low'/>");

    constexpr int stride = 80;
    bytes data;
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < stride; ++x) data.push_back(x % 2 == 0 ? 128 : y % 2 ? 200 : 50);
    const std::string colors = R"(<qel_color_info transfer="bt_709"/>)";
    const std::string metadata = "<qel_metadata_group><note/>" + colors + "</qel_metadata_group>";
    QELlib_video_frame_v2_t frame = test::video_frame(fourcc::UYVY, 33, 33, data);
    frame.line_stride = stride;
    // Not a usable rate; the fields are expected to arrive with 30000 in its place.
    frame.frame_rate_num = -1;
    frame.format_type = QELlib_frame_format_type_interleaved;
    frame.timecode = 1000;
    frame.metadata = metadata.c_str();
    QELlib_send_send_video_v2(source, &frame);

    for (const int index : {0, 1}) {
        const wire::message_ptr message = high.read(), small = low.read();
        const decoded field(message), preview(small);
        // 33 by 33 is cut down to 32 by 32, which leaves 16 lines for each field.
        EXPECT_EQ(std::tuple(field.info.fourcc, field.info.width, field.info.height, field.info.frame_rate_num),
                  std::tuple(fourcc::VRQ0, 32, 16, 30000));
        EXPECT_EQ(field.info.format, index ? frame_format::field_1 : frame_format::field_0);
        // The second field lies half a frame later: half of 333'667, rounded down.
        EXPECT_EQ(field.info.timecode, 1000 + index * 166'833);
        // 600e6 units of 100 ns are one minute.
        EXPECT_NEAR(*field.info.timestamp, lib::timestamp_100ns(), 600e6);
        // The first field carries the metadata as it was sent, while that of the second starts
        // straight with the colour information.
        EXPECT_TRUE(index ? field.info.metadata.starts_with("<qel_color_info") : field.info.metadata == metadata);
        // At low quality each field becomes a progressive picture of its own, so the rate doubles
        // from 30000 to 60000.
        EXPECT_EQ(std::tuple(preview.info.format, preview.info.frame_rate_num, preview.info.frame_rate_den),
                  std::tuple(frame_format::progressive, 60000, 1001));
        for (const decoded* picture : {&field, &preview})
            expect_color(picture->at(8, 8), {128, index ? 200 : 50, 128, 255});
    }
}

TEST(send_video, drops_what_it_cannot_encode_and_survives_extreme_shapes) {
    const test::sender source;
    const raw_receiver receiver(source);
    receiver.tell(source, "<qel_video quality='low'/>");
    // Exactly enough for 2 by 4000, the largest picture that is to be accepted. The huge sizes
    // below must be turned down before a pixel is read, and with INT32_MAX even the size of one
    // line no longer fits into 32 bits.
    bytes data(2 * 4000 * 2, 128);
    const auto send = [&](std::uint32_t code, int width, int height, int format_type = 1) {
        QELlib_video_frame_v2_t frame = test::video_frame(code, width, height, data);
        frame.format_type = format_type;
        frame.metadata = "<unclosed>";
        QELlib_send_send_video_v2(source, &frame);
    };
    send(fourcc::YUY2, 16, 16);
    send(fourcc::UYVY, 16, 16, 7);
    for (const auto& [width, height] : {std::pair(1, 16), {16, 1}, {-16, 16}, {30000, 30000}, {INT32_MAX, INT32_MAX}})
        send(fourcc::UYVY, width, height);
    // Covers all seven frames above: an unsupported format, an unknown frame type and five
    // impossible sizes.
    EXPECT_TRUE(receiver.has_nothing_from(source));

    // Fitted into 640 by 640, the first would be two thirds of a line high and the second 0.32
    // pixels wide. The receiver asked for low quality but is expected to get them at full size.
    for (const auto& [width, height] : {std::pair(1920, 2), {2, 4000}}) {
        send(fourcc::UYVY, width, height);
        const wire::message_ptr message = receiver.read();
        const decoded picture(message);
        EXPECT_EQ(std::tuple(picture.info.width, picture.info.height, message->info().size()),
                  std::tuple(width, height, 57));
    }
    send(fourcc::UYVY, 64, 2, QELlib_frame_format_type_interleaved);
    // Two lines make two fields of a single line, and each has to arrive as a picture that can be
    // decoded.
    for (int field = 0; field < 2; ++field) expect_color(decoded(receiver.read()).at(62, 0), {128, 128, 128, 255});
}

TEST(send_video, a_receiver_gets_the_latest_picture_and_only_features_that_it_accepts) {
    const test::sender source;
    bytes data(2 * 704 * 16, 128);
    const QELlib_video_frame_v2_t frame = test::video_frame(fourcc::UYVY, 704, 16, data);
    // Sent before anyone is connected; the receiver below must still get it.
    QELlib_send_send_video_v2(source, &frame);

    const raw_receiver modern(source);
    EXPECT_EQ(video_info_of(modern.read()).width, 704);
    // No frame is sent after this, so the change of quality alone has to bring the kept picture
    // again, now 640 wide.
    modern.send_text("<qel_video quality='low'/>");
    EXPECT_EQ(video_info_of(modern.read()).width, 640);

    // Sends a new frame and looks at the copy for the modern receiver, which shows whether an
    // older one makes the sender hold back.
    const auto is_extended = [&] {
        QELlib_send_send_video_v2(source, &frame);
        return test::payload_of(modern.read()).at(0) > 100;
    };
    const raw_receiver old(source, "video='true'", "<qel_version video='3'/>");
    EXPECT_FALSE(is_extended());
    EXPECT_EQ(old.read()->version(), 3);
    // The old receiver stays connected but no longer takes video, so it must not limit the layout
    // any more.
    old.tell(source, "<qel_enabled_streams video='false' audio='true'/>");
    EXPECT_TRUE(is_extended());
    EXPECT_FALSE(QELlib_send_is_keyframe_required(source, nullptr));
}

TEST(send_video, a_frame_made_while_nobody_receives_video_suits_every_receiver) {
    const test::sender source;
    bytes data(2 * 704 * 16, 128);
    const QELlib_video_frame_v2_t frame = test::video_frame(fourcc::UYVY, 704, 16, data);
    // Lets a plain receiver fetch the kept picture and tells whether it has the standard layout.
    // An empty payload counts as a no, because the lambda returns a value and so cannot use the
    // ASSERT macros.
    const auto latest_is_standard = [&] {
        raw_receiver plain(source, "video='true'");
        const bytes payload = test::payload_of(plain.read());
        plain.close();
        // Until the sender has seen it go, its frames suit this receiver too.
        EXPECT_TRUE(test::eventually([&] { return QELlib_send_get_no_connections(source, 0) == 0; }));
        return !payload.empty() && payload[0] < 100;
    };
    QELlib_send_send_video_v2(source, &frame);
    EXPECT_TRUE(latest_is_standard()) << "before anyone came";

    raw_receiver modern(source);
    EXPECT_EQ(video_info_of(modern.read()).width, 704) << "the latest picture";
    QELlib_send_send_video_v2(source, &frame);
    EXPECT_GT(test::payload_of(modern.read()).at(0), 100);
    modern.close();
    // The sender must have noticed the departure before the next frame, or it could still make
    // that one for the modern receiver.
    EXPECT_TRUE(test::eventually([&] { return source.status().high_video_receivers == 0; }));
    QELlib_send_send_video_v2(source, &frame);
    EXPECT_TRUE(latest_is_standard()) << "after the last receiver left";
}

TEST(send_video, a_still_frame_made_for_a_modern_receiver_reaches_a_later_plain_one_in_its_layout) {
    constexpr int width = 704, height = 16;
    for (const auto& [code, format, alpha] : {std::tuple(fourcc::UYVY, QELlib_frame_format_type_progressive, 255),
                                              {fourcc::UYVY, QELlib_frame_format_type_interleaved, 255},
                                              {fourcc::UYVA, QELlib_frame_format_type_progressive, 200}}) {
        SCOPED_TRACE(testing::Message() << "format " << format << ", alpha " << alpha);
        const test::sender source;
        bytes data(2 * width * height);
        // Luma depends on x alone and rises by one every four pixels, from 16 at x = 0 to 191 at x
        // = 702. As all lines are equal, both fields and any line can be checked against the same
        // values.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = i % 2 ? 16 + i / 2 % width / 4 : 128;
        if (code == fourcc::UYVA) data.resize(3 * width * height, static_cast<std::uint8_t>(alpha));
        QELlib_video_frame_v2_t frame = test::video_frame(code, width, height, data);
        frame.format_type = format;
        frame.timecode = 1234;
        frame.metadata = "<still/>";

        wire::message_ptr made;
        {
            raw_receiver modern(source);
            QELlib_send_send_video_v2(source, &frame);
            // Runs twice for an interleaved frame and once for a progressive one, so that made
            // ends up as the last message of the frame.
            for (int field = format == QELlib_frame_format_type_interleaved; field >= 0; --field) made = modern.read();
            ASSERT_TRUE(made);
            ASSERT_GT(test::payload_of(made).at(0), 100) << "the frame was made in the extended layout";
            modern.close();
            // The plain receiver may come only after this, so that it has to be served from the
            // kept extended frame.
            EXPECT_TRUE(test::eventually([&] { return source.status().high_video_receivers == 0; }));
        }

        const raw_receiver plain(source, "video='true'");
        const wire::message_ptr again = plain.read();
        ASSERT_TRUE(again);
        EXPECT_LT(test::payload_of(again).at(0), 100);
        const wire::video_info info = video_info_of(again), original = video_info_of(made);
        EXPECT_EQ(
            std::tuple(info.fourcc, info.width, info.height, info.format, info.timecode, info.metadata),
            std::tuple(original.fourcc, width, original.height, original.format, original.timecode, original.metadata));
        const decoded picture(again);
        for (const int x : {0, 100, 350, 702}) expect_color(picture.at(x, 5), {128, 16 + x / 4, 128, alpha});

        // The low-quality version of the kept frame has to come in the standard layout too.
        plain.send_text("<qel_video quality='low'/>");
        const wire::message_ptr small = plain.read();
        ASSERT_TRUE(small);
        EXPECT_EQ(video_info_of(small).width, 640);
        EXPECT_LT(test::payload_of(small).at(0), 100);

        // The plain receiver is still connected here. Equal bytes show that serving it did not
        // replace the kept frame by a converted one.
        const raw_receiver modern(source);
        EXPECT_EQ(test::payload_of(modern.read()), test::payload_of(made)) << "the kept frame itself";
    }
}

TEST(send_video, a_routing_object_shows_black_to_any_receiver) {
    const QELlib_routing_create_t settings{"router", nullptr};
    const std::unique_ptr<QELlib_routing_instance_type, void (*)(QELlib_routing_instance_t)> routing(
        QELlib_routing_create(&settings), QELlib_routing_destroy);
    const raw_receiver plain;
    // Three messages are read and dropped before the receiver says what it wants.
    for (int i = 0; i < 3; ++i) plain.read();
    plain.send_text(test::current_versions);
    // A transport is asked for here, yet the black picture is read from the receiver's own
    // connection.
    plain.send_text("<qel_enabled_streams video='true' video_tcp_port_v1='9'/>");
    const wire::message_ptr black = plain.read();
    ASSERT_TRUE(black);
    EXPECT_EQ(video_info_of(black).width, 16);
    EXPECT_LT(test::payload_of(black).at(0), 100);
}

TEST(send_video, paced_sends_keep_the_frame_rate) {
    const test::sender source("", true);
    bytes data(2 * 16 * 16);
    const auto frame = test::video_frame(fourcc::UYVY, 16, 16, data);
    const auto start = lib::now_ns();
    // 13 sends have 12 gaps between them, so 199 ms means about 16.6 ms a gap. Only a lower limit
    // is checked, since a busy machine may take longer.
    for (int i = 0; i < 13; ++i) QELlib_send_send_video_v2(source, &frame);
    EXPECT_GE(lib::now_ns() - start, std::chrono::milliseconds(199));
}

TEST(send_video, the_low_quality_picture_fits_640_by_640) {
    struct shape {
        int width, height;
        bool field;
        int small_width, small_height;  // 0 for none
    };
    // A field counts with twice its lines when the shape is worked out: 1920 by 540 is treated as
    // 1080 high and gives 640 by 360. It is not stretched beyond its own lines, so 720 by 243
    // stays at 243 instead of 432. A progressive 640 by 640 fits already and yields no size, while
    // a field of 640 by 240 yields its own.
    for (const shape each : {shape{1920, 1080, false, 640, 360},
                             {1920, 540, true, 640, 360},
                             {720, 243, true, 640, 243},
                             {1080, 1920, false, 360, 640},
                             {480, 800, false, 384, 640},
                             {640, 240, true, 640, 240},
                             {640, 640, false, 0, 0}}) {
        const qel::reference::send::video_frame frame{
            .info{.width = each.width,
                  .height = each.height,
                  .format = each.field ? frame_format::field_1 : frame_format::progressive}};
        // No size becomes 0 by 0 here, to match the last row.
        const auto size = low_quality_size(frame).value_or(gorlib::picture_size{});
        EXPECT_EQ(std::pair(size.width, size.height), std::pair(each.small_width, each.small_height)) << each.width;
    }
}

}  // namespace
