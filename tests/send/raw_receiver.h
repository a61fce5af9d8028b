#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "QELlib.h"
#include "core/descriptor.h"
#include "tests/support/bytes.h"
#include "wire/info_blocks.h"

namespace test {

/// The port of the first sender in a process.
inline constexpr std::uint16_t sender_port = 5961;

inline constexpr std::string_view current_versions = R"(<qel_version text="3" video="6" audio="4" sdk="6.1.1"/>)";
inline constexpr std::string_view all_streams =
    R"(video="true" audio="true" vrq_skip_block="true" vrq_short_dc="true")";

/// A sender named "BOX (source)" that doesn't pace unless asked to.
class sender {
public:
    /// `settings` are further members of the configuration's "qel" object.
    explicit sender(const std::string& settings = "", bool paced = false);

    operator QELlib_send_instance_t() const { return handle_.get(); }
    std::uint16_t port() const;
    void destroy() { handle_.reset(); }

    void send_text(std::string text, std::int64_t timecode = 0) const;
    void add_connection_text(std::string text, std::int64_t timecode = 0) const;

    /// The next text from a receiver; empty when none comes.
    std::string capture(std::uint32_t timeout_ms = 60'000) const;

    QELlib_send_status_t status() const;

private:
    std::unique_ptr<QELlib_send_instance_type, void (*)(QELlib_send_instance_t)> handle_;
};

/// A plain TCP client of a sender, so that tests see exactly what travels.
class raw_receiver {
public:
    explicit raw_receiver(const char* address = "127.0.0.1", std::uint16_t port = sender_port);

    /// Connects, reads the first two texts of the greeting, and has the sender switch on the streams.
    explicit raw_receiver(const sender& source, std::string_view streams = all_streams,
                          std::string_view versions = current_versions);

    void write(wire::byte_range data) const;
    void send_text(std::string_view text, bool scrambled = true, std::uint16_t version = 0) const;

    /// Returns when the sender has acted on the text.
    void tell(const sender& source, std::string_view text) const;

    /// The next message, unscrambled; null when the connection has ended.
    wire::message_ptr read() const;

    /// The next message's text, or a word for what came instead.
    std::string read_text() const;

    /// Whether no message was on its way, which a text sent after it shows.
    bool has_nothing_from(const sender& source) const;

    /// Reads on until the sender closes the connection.
    bool is_closed_eventually() const;

    void close() { socket_.reset(); }

private:
    bool read_exactly(std::span<std::uint8_t> data) const;

    lib::descriptor socket_;
};

/// A progressive frame at 60 fps with timecode 0.
QELlib_video_frame_v2_t video_frame(std::uint32_t fourcc, int width, int height, bytes& data);

/// A frame that begins with the header of H.264 and HEVC. The header names no codec, which keeps the key-frame
/// deadline, and so the clock, out of a test.
bytes inter_coded_frame(bool keyframe, std::size_t size = 100);

inline wire::video_info video_info_of(const wire::message_ptr& message) {
    return message ? wire::video_info::read(*message).value_or(wire::video_info{}) : wire::video_info{};
}

inline bytes payload_of(const wire::message_ptr& message) {
    return message ? bytes(message->payload().begin(), message->payload().end()) : bytes();
}

}  // namespace test
