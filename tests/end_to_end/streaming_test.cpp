#include <gmock/gmock.h>

#include "tests/end_to_end/fixtures.h"
#include "tests/support/bytes.h"

namespace {

using namespace test;
using namespace std::chrono_literals;

/// Sends a picture until it arrives, as a live source would while its receiver is on the way.
bool reaches(const sender& from, const receiver& to, std::int64_t number) {
    numbered_picture picture(number, 64, 48);
    return eventually([&] {
        from.send(picture.record());
        for (auto frame = to.try_video(50ms); frame; frame = to.try_video())
            if (frame->timecode == number) return numbered_picture::is_shown_by(*frame);
        return false;
    });
}

TEST(streaming, carries_every_field_of_a_frame_to_a_receiver_that_knows_only_the_name) {
    const sender source;
    const receiver monitor({.source_name = source.name(), .config_json = finds_local_sources});
    source.wait_for(monitor);

    numbered_picture picture(3);
    picture.record().aspect_ratio = 2;
    picture.record().timestamp = 77;
    picture.record().metadata = "<shot/>";
    source.send(picture.record());
    const auto video = monitor.video();
    EXPECT_TRUE(numbered_picture::is_shown_by(*video));
    EXPECT_EQ(std::tuple(video->width, video->height, video->frame_rate_num, video->frame_rate_den, video->aspect_ratio,
                         video->format_type, video->timecode, video->timestamp),
              std::tuple(640, 360, 30, 1, 2, QELlib_frame_format_type_progressive, 3, 77));
    EXPECT_THAT(video->metadata, testing::HasSubstr("<shot/>"));

    source.send(numbered_sound(4).record());
    const auto audio = monitor.audio();
    EXPECT_TRUE(numbered_sound::is_held_by(*audio));
    EXPECT_EQ(std::tuple(audio->sample_rate, audio->sample_count, audio->timecode), std::tuple(48000, 1600, 4));
}

TEST(streaming, gives_each_bandwidth_its_streams) {
    const sender source;
    const std::string url = source.url();
    const receiver low({.url = url, .bandwidth = QELlib_recv_bandwidth_lowest});
    const receiver audio_only({.url = url, .bandwidth = QELlib_recv_bandwidth_audio_only});
    const receiver metadata_only({.url = url, .bandwidth = QELlib_recv_bandwidth_metadata_only});
    for (const receiver* each : {&low, &audio_only, &metadata_only}) source.wait_for(*each);

    source.send(numbered_picture(1, 1280, 720).record());
    source.send(numbered_sound(1).record());
    source.send("<end/>");
    for (const receiver* each : {&low, &audio_only, &metadata_only})
        while (each->metadata()->data != std::string_view("<end/>")) continue;
    const auto small = low.video();
    EXPECT_TRUE(small->width == 640 && numbered_picture::is_shown_by(*small));
    EXPECT_TRUE(low.audio() && audio_only.audio());
    EXPECT_THAT(audio_only.received(), testing::FieldsAre(0, 1, testing::_));
    EXPECT_THAT(metadata_only.received(), testing::FieldsAre(0, 0, testing::_));

    ASSERT_TRUE(QELlib_recv_set_bandwidth(low, QELlib_recv_bandwidth_highest));
    source.wait_for(low);
    source.send(numbered_picture(2, 1280, 720).record());
    auto large = low.video();
    while (large->timecode != 2) large = low.video();
    EXPECT_EQ(large->width, 1280);
}

TEST(streaming, weaves_fields_straight_into_the_hosts_memory) {
    constexpr int stride = 200;
    std::vector<std::uint8_t> memory(stride * 96);
    const sender source;
    const receiver monitor({.url = source.url(), .color_format = QELlib_recv_color_format_UYVY_BGRA});
    QELlib_recv_set_video_allocator(
        monitor, memory.data(),
        [](void* opaque, QELlib_video_frame_v2_t* frame) {
            frame->data = static_cast<std::uint8_t*>(opaque);
            frame->line_stride = stride;
            return true;
        },
        [](void* opaque, const QELlib_video_frame_v2_t*) { return *static_cast<std::uint8_t*>(opaque) = 1, true; });
    source.wait_for(monitor);

    for (const int field : {0, 1}) {
        numbered_picture picture(4 * field, 64, 48);
        picture.record().format_type = QELlib_frame_format_type_field_0 + field;
        // The sender drops video for a receiver that it thinks is behind.
        ASSERT_TRUE(eventually([&] { return monitor.received().video_frames == field; }));
        source.send(picture.record());
    }
    auto frame = monitor.video();
    ASSERT_EQ(std::tuple(frame->data, frame->line_stride, frame->height), std::tuple(memory.data(), stride, 96));
    for (const int field : {0, 1}) {
        QELlib_video_frame_v2_t lines = *frame;
        lines.data += field * stride;
        lines.line_stride *= 2;
        lines.height /= 2;
        lines.timecode = 4 * field;
        EXPECT_TRUE(numbered_picture::is_shown_by(lines)) << field;
    }
    frame.reset();
    EXPECT_EQ(memory[0], 1);
}

TEST(streaming, relays_compressed_frames_byte_for_byte) {
    const sender source("source"), relay("relay");
    const receiver first({.url = source.url(), .color_format = QELlib_recv_color_format_passthrough_300});
    const receiver second({.url = relay.url(), .color_format = QELlib_recv_color_format_passthrough_300});
    const receiver decoding({.url = relay.url()});
    source.wait_for(first);
    relay.wait_for(second);
    relay.wait_for(decoding);

    source.send(numbered_picture(5).record());
    const auto compressed = first.video();
    relay.send(*compressed);
    const auto relayed = second.video();
    EXPECT_EQ(bytes(relayed->data, relayed->data + relayed->data_size),
              bytes(compressed->data, compressed->data + compressed->data_size));
    EXPECT_TRUE(numbered_picture::is_shown_by(*decoding.video()));
}

TEST(remote_control, reaches_the_sending_host_which_announces_what_it_can_do) {
    const sender source;
    const QELlib_metadata_frame_t abilities =
        metadata_record(R"(<qel_capabilities wov_ptz="true" wov_kvm="true" web_control="http://camera/"/>)");
    QELlib_send_add_connection_metadata(source, &abilities);
    const receiver desk({.url = source.url()});
    source.wait_for(desk);
    ASSERT_TRUE(eventually([&] { return QELlib_recv_ptz_is_supported(desk); }));
    EXPECT_TRUE(QELlib_recv_kvm_is_supported(desk) && !QELlib_recv_recording_is_supported(desk));
    EXPECT_EQ(desk.text(QELlib_recv_get_web_control), "http://camera/");
    EXPECT_EQ(desk.text(QELlib_recv_recording_get_error), "(null)");

    const QELlib_tally_t on_air{true, false};
    EXPECT_TRUE(QELlib_recv_set_tally(desk, &on_air) && QELlib_recv_ptz_store_preset(desk, 3) &&
                QELlib_recv_kvm_send_left_mouse_click(desk));
    EXPECT_EQ(source.metadata(), R"(<wov_ptz_store_preset index="3"/>)");
    EXPECT_EQ(source.metadata(), R"(<qel_kvm u="BA=="/>)");
    QELlib_tally_t tally{};
    QELlib_send_get_tally(source, &tally, 0);
    EXPECT_TRUE(tally.on_program);
}

TEST(remote_control, every_command_reaches_the_sending_host_as_written) {
    using command = bool (*)(QELlib_recv_instance_t);
    static constexpr float pair[] = {0.25F, 0.75F}, touches[] = {0.25F, 0.75F, 0.5F, 1};
    const std::pair<command, const char*> commands[] = {
        {[](auto r) { return QELlib_recv_ptz_zoom(r, 0.5); }, R"(<wov_ptz_zoom zoom="0.500000"/>)"},
        {[](auto r) { return QELlib_recv_ptz_zoom_speed(r, -1); }, R"(<wov_ptz_zoom_speed zoom_speed="-1.000000"/>)"},
        {[](auto r) { return QELlib_recv_ptz_pan_tilt(r, 0.25, -0.5); },
         R"(<wov_ptz_pan_tilt pan="0.250000" tilt="-0.500000"/>)"},
        {[](auto r) { return QELlib_recv_ptz_pan_tilt_speed(r, 1, 2); },
         R"(<wov_ptz_pan_tilt_speed pan_speed="1.000000" tilt_speed="2.000000"/>)"},
        {[](auto r) { return QELlib_recv_ptz_store_preset(r, 7); }, R"(<wov_ptz_store_preset index="7"/>)"},
        {[](auto r) { return QELlib_recv_ptz_recall_preset(r, 3, 1); },
         R"(<wov_ptz_recall_preset index="3" speed="1.000000"/>)"},
        {QELlib_recv_ptz_auto_focus, R"(<wov_ptz_focus mode="auto"/>)"},
        {[](auto r) { return QELlib_recv_ptz_focus(r, 0.125); },
         R"(<wov_ptz_focus mode="manual" distance="0.125000"/>)"},
        {[](auto r) { return QELlib_recv_ptz_focus_speed(r, -1); },
         R"(<wov_ptz_focus_speed mode="manual" distance="-1.000000"/>)"},
        {QELlib_recv_ptz_white_balance_auto, R"(<wov_ptz_white_balance mode="auto"/>)"},
        {QELlib_recv_ptz_white_balance_indoor, R"(<wov_ptz_white_balance mode="indoor"/>)"},
        {QELlib_recv_ptz_white_balance_outdoor, R"(<wov_ptz_white_balance mode="outdoor"/>)"},
        {QELlib_recv_ptz_white_balance_oneshot, R"(<wov_ptz_white_balance mode="one_shot"/>)"},
        {[](auto r) { return QELlib_recv_ptz_white_balance_manual(r, 0.5, 0.75); },
         R"(<wov_ptz_white_balance mode="manual" red="0.500000" blue="0.750000"/>)"},
        {QELlib_recv_ptz_exposure_auto, R"(<wov_ptz_exposure mode="auto"/>)"},
        {[](auto r) { return QELlib_recv_ptz_exposure_manual(r, 0.5); },
         R"(<wov_ptz_exposure mode="manual" value="0.500000"/>)"},
        {[](auto r) { return QELlib_recv_ptz_exposure_manual_v2(r, 1, 2, 3); },
         R"(<wov_ptz_exposure mode="manual" value="1.000000" gain="2.000000" shutter="3.000000"/>)"},
        {[](auto r) { return QELlib_recv_recording_start(r, "take 1.mov"); },
         R"(<wov_record_start filename="take 1.mov"/>)"},
        {QELlib_recv_recording_stop, R"(<wov_record_stop/>)"},
        {[](auto r) { return QELlib_recv_recording_set_audio_level(r, -6); },
         R"(<wov_record_set_level level_dB="-6.000000"/>)"},
        {[](auto r) { return QELlib_recv_recording_set_audio_level(r, -90); },
         R"(<wov_record_set_level level_dB="-inf"/>)"},
        {[](auto r) { return QELlib_recv_kvm_send_mouse_position(r, pair); }, R"(<qel_kvm u="AwAAgD4AAEA/AQ=="/>)"},
        {QELlib_recv_kvm_send_left_mouse_click, R"(<qel_kvm u="BA=="/>)"},
        {QELlib_recv_kvm_send_middle_mouse_click, R"(<qel_kvm u="BQ=="/>)"},
        {QELlib_recv_kvm_send_right_mouse_click, R"(<qel_kvm u="Bg=="/>)"},
        {QELlib_recv_kvm_send_left_mouse_release, R"(<qel_kvm u="Bw=="/>)"},
        {QELlib_recv_kvm_send_middle_mouse_release, R"(<qel_kvm u="CA=="/>)"},
        {QELlib_recv_kvm_send_right_mouse_release, R"(<qel_kvm u="CQ=="/>)"},
        {[](auto r) { return QELlib_recv_kvm_send_vertical_mouse_wheel(r, 1.5); }, R"(<qel_kvm u="CgAAwD8="/>)"},
        {[](auto r) { return QELlib_recv_kvm_send_horizontal_mouse_wheel(r, -2); }, R"(<qel_kvm u="CwAAAMA="/>)"},
        {[](auto r) { return QELlib_recv_kvm_send_keyboard_press(r, 0x41); }, R"(<qel_kvm u="DEEAAAABAAAA"/>)"},
        {[](auto r) { return QELlib_recv_kvm_send_keyboard_release(r, 0x41); }, R"(<qel_kvm u="DEEAAAAAAAAA"/>)"},
        {[](auto r) { return QELlib_recv_kvm_send_clipboard_contents(r, "hi"); }, R"(<qel_kvm u="DQAAAABoaQA="/>)"},
        {[](auto r) { return QELlib_recv_kvm_send_touch_positions(r, 2, touches); },
         R"(<qel_kvm u="DgAAAACAPgAAQD8AAAA/AACAPw=="/>)"},
        {QELlib_recv_kvm_send_touch_finish, R"(<qel_kvm u="DgAA"/>)"},
    };

    const sender source;
    const receiver desk({.url = source.url()});
    source.wait_for(desk);
    for (const auto& [send, text] : commands) {
        EXPECT_TRUE(send(desk) && desk.send("<sent/>")) << text;
        std::vector<std::string> arrived;
        for (auto next = source.metadata(); next && next != "<sent/>"; next = source.metadata())
            arrived.push_back(*next);
        EXPECT_THAT(arrived, testing::ElementsAre(text));
    }
}

TEST(routing, leads_a_receiver_to_one_source_then_another_then_none) {
    const sender a("a"), b("b");
    const QELlib_routing_create_t settings{"router", nullptr};
    const std::unique_ptr<QELlib_routing_instance_type, decltype(&QELlib_routing_destroy)> router(
        QELlib_routing_create(&settings), QELlib_routing_destroy);
    const receiver monitor(
        {.source_name = QELlib_routing_get_source_name(router.get())->name, .config_json = finds_local_sources});

    const std::string name_of_a = a.name(), url_of_b = b.url();
    const QELlib_source_t by_name{name_of_a.c_str(), nullptr}, by_url{nullptr, url_of_b.c_str()};
    QELlib_routing_change(router.get(), &by_name);
    EXPECT_TRUE(reaches(a, monitor, 1));
    QELlib_routing_change(router.get(), &by_url);
    EXPECT_TRUE(reaches(b, monitor, 2));
    QELlib_routing_clear(router.get());
    EXPECT_TRUE(
        eventually([&] { return QELlib_send_get_no_connections(a, 0) + QELlib_send_get_no_connections(b, 0) == 0; }));
    EXPECT_TRUE(monitor.is_connected());
}

TEST(failover, lasts_until_the_source_is_back_under_its_name) {
    const sender spare("spare");
    std::optional<sender> source(std::in_place, "main");
    const std::string spare_name = spare.name();
    const QELlib_source_t target{spare_name.c_str(), nullptr};
    QELlib_send_set_failover(*source, &target);
    const receiver monitor({.source_name = source->name(), .config_json = finds_local_sources});
    source->wait_for(monitor);
    source->send("<after_the_greeting/>");
    while (monitor.metadata()->data != std::string_view("<after_the_greeting/>")) continue;

    source.reset();
    EXPECT_TRUE(reaches(spare, monitor, 1));
    source.emplace("main");
    EXPECT_TRUE(reaches(*source, monitor, 2));
    EXPECT_TRUE(eventually([&] { return QELlib_send_get_no_connections(spare, 0) == 0; }));
}

}  // namespace
