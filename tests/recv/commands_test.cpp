/*
 * Calls the command functions of a receiver and compares the text that reaches the other end of
 * the connection with the exact element expected. The fixture connects a receiver to a raw sender,
 * reads the greeting, and then each check issues one command and reads one text. Because the texts
 * are read in the order of the commands, a command that sent nothing or sent twice would upset the
 * checks after it. Camera and recorder commands carry readable attributes, desktop commands a
 * base64 block of bytes.
 */
#include <gtest/gtest.h>

#include "core/text/base64.h"
#include "tests/recv/raw_sender.h"
#include "tests/support/receiver.h"

namespace {

class commands : public testing::Test {
protected:
    // The greeting comes first on the link, so without this the first read_text would return it in
    // place of a command.
    void SetUp() override { link.read_greeting(); }

    /// What arrives for a command that was accepted.
    std::string text(bool accepted) const { return accepted ? link.read_text() : "refused"; }

    // Builds the expected element from hex, in which the spaces only set fields apart. "04"
    // becomes BA==.
    static std::string kvm(std::string_view hex) {
        return R"(<qel_kvm u=")" + lib::base64_encode(test::from_hex(hex)) + R"("/>)";
    }

    // Members are built in this order: the receiver needs the sender's URL, and accept needs a
    // receiver that connects.
    test::raw_sender sender;
    test::receiver r{{.url = sender.url()}};
    test::raw_link link = sender.accept();
};

TEST_F(commands, for_a_camera_and_a_recorder_are_one_element_each) {
    EXPECT_EQ(text(QELlib_recv_ptz_zoom(r, 0.5)), R"(<wov_ptz_zoom zoom="0.500000"/>)");
    EXPECT_EQ(text(QELlib_recv_ptz_zoom_speed(r, -1)), R"(<wov_ptz_zoom_speed zoom_speed="-1.000000"/>)");
    // Six decimals hide the rounding of 0.1F, and a tilt of 2 goes out unclamped.
    EXPECT_EQ(text(QELlib_recv_ptz_pan_tilt(r, 0.1F, 2)), R"(<wov_ptz_pan_tilt pan="0.100000" tilt="2.000000"/>)");
    EXPECT_EQ(text(QELlib_recv_ptz_pan_tilt_speed(r, 1, 2)),
              R"(<wov_ptz_pan_tilt_speed pan_speed="1.000000" tilt_speed="2.000000"/>)");
    EXPECT_EQ(text(QELlib_recv_ptz_recall_preset(r, -3, 1)), R"(<wov_ptz_recall_preset index="-3" speed="1.000000"/>)");
    EXPECT_EQ(text(QELlib_recv_ptz_focus_speed(r, 1)), R"(<wov_ptz_focus_speed mode="manual" distance="1.000000"/>)");
    // The longest kind of number: 39 digits before the point, 47 characters with sign and
    // decimals, so a short format buffer would cut it.
    EXPECT_EQ(text(QELlib_recv_ptz_focus(r, -3.4e38F)),
              R"(<wov_ptz_focus mode="manual" distance="-339999995214436424907732413799364296704.000000"/>)");
    EXPECT_EQ(text(QELlib_recv_ptz_white_balance_oneshot(r)), R"(<wov_ptz_white_balance mode="one_shot"/>)");
    EXPECT_EQ(text(QELlib_recv_ptz_white_balance_manual(r, 1, 2)),
              R"(<wov_ptz_white_balance mode="manual" red="1.000000" blue="2.000000"/>)");
    EXPECT_EQ(text(QELlib_recv_ptz_exposure_manual_v2(r, 1, 2, 3)),
              R"(<wov_ptz_exposure mode="manual" value="1.000000" gain="2.000000" shutter="3.000000"/>)");
    // Quotes, < and & are escaped so that the name cannot end its attribute, and %s has to come
    // through as plain text.
    EXPECT_EQ(text(QELlib_recv_recording_start(r, "a\" b=\"<%s&")),
              R"(<wov_record_start filename="a&quot; b=&quot;&lt;%s&amp;"/>)");
    EXPECT_EQ(text(QELlib_recv_recording_start(r, nullptr)), R"(<wov_record_start filename=""/>)");
    EXPECT_EQ(text(QELlib_recv_recording_set_audio_level(r, -80)), R"(<wov_record_set_level level_dB="-80.000000"/>)");
    // -80 is sent as it is, but -90 is already written as minus infinity.
    EXPECT_EQ(text(QELlib_recv_recording_set_audio_level(r, -90)), R"(<wov_record_set_level level_dB="-inf"/>)");
    EXPECT_FALSE(QELlib_recv_ptz_zoom(nullptr, 1));
    EXPECT_FALSE(QELlib_recv_ptz_zoom(test::receiver(), 1));
}

TEST_F(commands, for_a_desktop_are_bytes_in_base64) {
    const float positions[] = {1, 2, -1, 0.5};
    // Spelled out in base64, so that one check does not depend on the helper.
    EXPECT_EQ(text(QELlib_recv_kvm_send_left_mouse_click(r)), R"(<qel_kvm u="BA=="/>)");
    // Floats travel in little-endian order: 1 is 0x3f800000 and becomes 0000803f.
    EXPECT_EQ(text(QELlib_recv_kvm_send_mouse_position(r, positions)), kvm("03 0000803f 00000040 01"));
    EXPECT_EQ(text(QELlib_recv_kvm_send_right_mouse_click(r)), kvm("06"));
    EXPECT_EQ(text(QELlib_recv_kvm_send_middle_mouse_release(r)), kvm("08"));
    EXPECT_EQ(text(QELlib_recv_kvm_send_vertical_mouse_wheel(r, 1)), kvm("0a 0000803f"));
    EXPECT_EQ(text(QELlib_recv_kvm_send_horizontal_mouse_wheel(r, -1)), kvm("0b 000080bf"));
    // Press and release share the first byte 0c and differ in the last word, 1 or 0. The key
    // 0x4142 is sent as 42410000.
    EXPECT_EQ(text(QELlib_recv_kvm_send_keyboard_press(r, 0x4142)), kvm("0c 42410000 01000000"));
    EXPECT_EQ(text(QELlib_recv_kvm_send_keyboard_release(r, 0x41)), kvm("0c 41000000 00000000"));
    // The terminating zero of "hi" is sent too.
    EXPECT_EQ(text(QELlib_recv_kvm_send_clipboard_contents(r, "hi")), kvm("0d 00000000 686900"));
    // No count is sent: 3 bytes and two pairs of 8 make 19, so the length tells the number of
    // touches.
    EXPECT_EQ(text(QELlib_recv_kvm_send_touch_positions(r, 2, positions)),
              kvm("0e 0000 0000803f 00000040 000080bf 0000003f"));
    // A negative count acts as zero, so the null pointer is not read and the bytes equal those of
    // touch_finish.
    EXPECT_EQ(text(QELlib_recv_kvm_send_touch_positions(r, -5, nullptr)), kvm("0e 0000"));
    EXPECT_EQ(text(QELlib_recv_kvm_send_touch_finish(r)), kvm("0e 0000"));

    EXPECT_FALSE(QELlib_recv_kvm_send_mouse_position(r, nullptr));
    EXPECT_FALSE(QELlib_recv_kvm_send_clipboard_contents(r, nullptr));
    EXPECT_FALSE(QELlib_recv_kvm_send_touch_positions(r, 1, nullptr));
    // At 8 bytes a touch this count needs 2^32 bytes, which wraps to 0 in 32 bits. It must be
    // refused before positions is read, as that holds only two touches.
    EXPECT_FALSE(QELlib_recv_kvm_send_touch_positions(r, 1 << 29, positions));
}

}  // namespace
