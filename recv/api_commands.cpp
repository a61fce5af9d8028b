#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include "QELlib.h"
#include "core/api_guard.h"
#include "core/text/base64.h"
#include "core/text/strings.h"
#include "core/text/xml.h"
#include "wire/message_header.h"

namespace {

using handle = QELlib_recv_instance_t;

/// As "%f" prints in the C locale.
std::string to_text(float value) {
    std::array<char, 64> digits;
    constexpr int decimals = 6;
    return {digits.data(),
            std::to_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed, decimals).ptr};
}

std::string to_text(int value) { return std::to_string(value); }
std::string to_text(std::string_view value) { return lib::xml_escape(value); }

/// Sends `pattern` with the values in place of its "%s".
template <class... Values>
bool send_command(handle receiver, const char* pattern, Values... values) {
    return lib::guarded([&] {
        std::string text = pattern;
        if constexpr (sizeof...(values) > 0) text = strings::string_format(pattern, to_text(values).c_str()...);
        const QELlib_metadata_frame_t frame{0, QELlib_send_timecode_synthesize, text.data()};
        return QELlib_recv_send_metadata(receiver, &frame);
    });
}

enum class kvm_opcode : std::uint8_t {
    mouse_position = 3,
    left_click,
    middle_click,
    right_click,
    left_release,
    middle_release,
    right_release,
    vertical_wheel,
    horizontal_wheel,
    keyboard,
    clipboard,
    touch
};

void append(std::vector<std::uint8_t>& message, std::span<const std::byte> field) {
    for (const std::byte byte : field) message.push_back(std::to_integer<std::uint8_t>(byte));
}

template <class Number>
requires std::is_arithmetic_v<Number>
void append(std::vector<std::uint8_t>& message, Number field) { append(message, std::as_bytes(std::span(&field, 1))); }

/// Sends the opcode and the fields, which are numbers or runs of bytes.
template <class... Fields>
bool send_kvm(handle receiver, kvm_opcode opcode, Fields... fields) {
    return receiver && lib::guarded([&] {
               std::vector<std::uint8_t> message{static_cast<std::uint8_t>(opcode)};
               (append(message, fields), ...);
               return send_command(receiver, R"(<qel_kvm u="%s"/>)", std::string_view(lib::base64_encode(message)));
           });
}

std::span<const std::byte> pairs_at(const float* positions, std::size_t count) {
    return std::as_bytes(std::span(positions, 2 * count));
}

}  // namespace

bool QELlib_recv_ptz_zoom(handle receiver, float zoom) {
    return send_command(receiver, R"(<wov_ptz_zoom zoom="%s"/>)", zoom);
}

bool QELlib_recv_ptz_zoom_speed(handle receiver, float speed) {
    return send_command(receiver, R"(<wov_ptz_zoom_speed zoom_speed="%s"/>)", speed);
}

bool QELlib_recv_ptz_pan_tilt(handle receiver, float pan, float tilt) {
    return send_command(receiver, R"(<wov_ptz_pan_tilt pan="%s" tilt="%s"/>)", pan, tilt);
}

bool QELlib_recv_ptz_pan_tilt_speed(handle receiver, float pan_speed, float tilt_speed) {
    return send_command(receiver, R"(<wov_ptz_pan_tilt_speed pan_speed="%s" tilt_speed="%s"/>)", pan_speed, tilt_speed);
}

bool QELlib_recv_ptz_store_preset(handle receiver, int index) {
    return send_command(receiver, R"(<wov_ptz_store_preset index="%s"/>)", index);
}

bool QELlib_recv_ptz_recall_preset(handle receiver, int index, float speed) {
    return send_command(receiver, R"(<wov_ptz_recall_preset index="%s" speed="%s"/>)", index, speed);
}

bool QELlib_recv_ptz_auto_focus(handle receiver) { return send_command(receiver, R"(<wov_ptz_focus mode="auto"/>)"); }

bool QELlib_recv_ptz_focus(handle receiver, float distance) {
    return send_command(receiver, R"(<wov_ptz_focus mode="manual" distance="%s"/>)", distance);
}

bool QELlib_recv_ptz_focus_speed(handle receiver, float speed) {
    return send_command(receiver, R"(<wov_ptz_focus_speed mode="manual" distance="%s"/>)", speed);
}

bool QELlib_recv_ptz_white_balance_auto(handle receiver) {
    return send_command(receiver, R"(<wov_ptz_white_balance mode="auto"/>)");
}

bool QELlib_recv_ptz_white_balance_indoor(handle receiver) {
    return send_command(receiver, R"(<wov_ptz_white_balance mode="indoor"/>)");
}

bool QELlib_recv_ptz_white_balance_outdoor(handle receiver) {
    return send_command(receiver, R"(<wov_ptz_white_balance mode="outdoor"/>)");
}

bool QELlib_recv_ptz_white_balance_oneshot(handle receiver) {
    return send_command(receiver, R"(<wov_ptz_white_balance mode="one_shot"/>)");
}

bool QELlib_recv_ptz_white_balance_manual(handle receiver, float red, float blue) {
    return send_command(receiver, R"(<wov_ptz_white_balance mode="manual" red="%s" blue="%s"/>)", red, blue);
}

bool QELlib_recv_ptz_exposure_auto(handle receiver) {
    return send_command(receiver, R"(<wov_ptz_exposure mode="auto"/>)");
}

bool QELlib_recv_ptz_exposure_manual(handle receiver, float value) {
    return send_command(receiver, R"(<wov_ptz_exposure mode="manual" value="%s"/>)", value);
}

bool QELlib_recv_ptz_exposure_manual_v2(handle receiver, float value, float gain, float shutter) {
    return send_command(receiver, R"(<wov_ptz_exposure mode="manual" value="%s" gain="%s" shutter="%s"/>)", value, gain,
                        shutter);
}

bool QELlib_recv_recording_start(handle receiver, const char* filename_hint) {
    return send_command(receiver, R"(<wov_record_start filename="%s"/>)", strings::view_of(filename_hint));
}

bool QELlib_recv_recording_stop(handle receiver) { return send_command(receiver, "<wov_record_stop/>"); }

bool QELlib_recv_recording_set_audio_level(handle receiver, float level_db) {
    constexpr float quietest = -80;
    return send_command(receiver, R"(<wov_record_set_level level_dB="%s"/>)",
                        level_db < quietest ? -std::numeric_limits<float>::infinity() : level_db);
}

bool QELlib_recv_kvm_send_mouse_position(handle receiver, const float position[2]) {
    return position && send_kvm(receiver, kvm_opcode::mouse_position, pairs_at(position, 1), std::uint8_t{1});
}

bool QELlib_recv_kvm_send_left_mouse_click(handle receiver) { return send_kvm(receiver, kvm_opcode::left_click); }

bool QELlib_recv_kvm_send_middle_mouse_click(handle receiver) { return send_kvm(receiver, kvm_opcode::middle_click); }

bool QELlib_recv_kvm_send_right_mouse_click(handle receiver) { return send_kvm(receiver, kvm_opcode::right_click); }

bool QELlib_recv_kvm_send_left_mouse_release(handle receiver) { return send_kvm(receiver, kvm_opcode::left_release); }

bool QELlib_recv_kvm_send_middle_mouse_release(handle receiver) {
    return send_kvm(receiver, kvm_opcode::middle_release);
}

bool QELlib_recv_kvm_send_right_mouse_release(handle receiver) { return send_kvm(receiver, kvm_opcode::right_release); }

bool QELlib_recv_kvm_send_vertical_mouse_wheel(handle receiver, float delta) {
    return send_kvm(receiver, kvm_opcode::vertical_wheel, delta);
}

bool QELlib_recv_kvm_send_horizontal_mouse_wheel(handle receiver, float delta) {
    return send_kvm(receiver, kvm_opcode::horizontal_wheel, delta);
}

bool QELlib_recv_kvm_send_keyboard_press(handle receiver, std::uint32_t key) {
    return send_kvm(receiver, kvm_opcode::keyboard, key, std::uint32_t{1});
}

bool QELlib_recv_kvm_send_keyboard_release(handle receiver, std::uint32_t key) {
    return send_kvm(receiver, kvm_opcode::keyboard, key, std::uint32_t{0});
}

bool QELlib_recv_kvm_send_clipboard_contents(handle receiver, const char* text) {
    return text && send_kvm(receiver, kvm_opcode::clipboard, std::uint32_t{0},
                            std::as_bytes(std::span(text, std::strlen(text) + 1)));
}

bool QELlib_recv_kvm_send_touch_positions(handle receiver, int count, const float* positions) {
    constexpr int most_pairs = wire::max_text_size / (2 * sizeof(float));
    if (count > most_pairs || (count > 0 && !positions)) return false;
    return send_kvm(receiver, kvm_opcode::touch, std::uint16_t{0}, pairs_at(positions, std::max(count, 0)));
}

bool QELlib_recv_kvm_send_touch_finish(handle receiver) {
    return QELlib_recv_kvm_send_touch_positions(receiver, 0, nullptr);
}
