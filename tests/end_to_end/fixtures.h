#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "tests/support/receiver.h"

// Senders, receivers and media for tests of libqel.so, over nothing but QELlib.h.
namespace test {

/// The configuration with which a receiver finds the senders of its own host by name, without an mDNS daemon.
inline constexpr const char* finds_local_sources = R"({"qel": {"networks": {"ips": "127.0.0.1"}}})";

/// A smooth UYVY picture that differs from one number to the next. The number is its timecode.
class numbered_picture {
public:
    explicit numbered_picture(std::int64_t number, int width = 640, int height = 360) : pixels_(2 * width * height) {
        record_.width = width;
        record_.height = height;
        record_.fourcc = QELlib_FourCC_video_type_UYVY;
        record_.frame_rate_num = 30;
        record_.frame_rate_den = 1;
        record_.format_type = QELlib_frame_format_type_progressive;
        record_.timecode = number;
        record_.data = pixels_.data();
        record_.line_stride = 2 * width;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 2 * width; ++x) pixels_[y * 2 * width + x] = byte_at(record_, x, y);
    }
    numbered_picture(const numbered_picture&) = delete;
    numbered_picture& operator=(const numbered_picture&) = delete;

    QELlib_video_frame_v2_t& record() { return record_; }

    /// Whether a UYVY frame of any size shows the picture that its timecode names, allowing for lossy coding.
    static bool is_shown_by(const QELlib_video_frame_v2_t& frame) {
        constexpr int tolerance = 6;
        if (frame.fourcc != QELlib_FourCC_video_type_UYVY) return false;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < 2 * frame.width; ++x)
                if (std::abs(frame.data[y * frame.line_stride + x] - byte_at(frame, x, y)) > tolerance) return false;
        return true;
    }

private:
    static std::uint8_t byte_at(const QELlib_video_frame_v2_t& frame, int x, int y) {
        if (x % 2 == 1) return static_cast<std::uint8_t>(30 + frame.timecode % 8 * 16 + 40 * x / frame.width);
        return static_cast<std::uint8_t>(x % 4 == 0 ? 100 + 50 * y / frame.height : 150 - 50 * y / frame.height);
    }

    std::vector<std::uint8_t> pixels_;
    QELlib_video_frame_v2_t record_{};
};

/// One block of an unbroken stereo tone at 48 kHz. The block's number is its timecode.
class numbered_sound {
public:
    explicit numbered_sound(std::int64_t number, int samples = 1600) : samples_(channels * samples) {
        record_.sample_rate = 48000;
        record_.channel_count = channels;
        record_.sample_count = samples;
        record_.timecode = number;
        record_.fourcc = QELlib_FourCC_audio_type_FLTp;
        record_.data = reinterpret_cast<std::uint8_t*>(samples_.data());
        record_.channel_stride = samples * static_cast<int>(sizeof(float));
        for (int channel = 0; channel < channels; ++channel)
            for (int i = 0; i < samples; ++i) samples_[channel * samples + i] = sample_at(record_, channel, i);
    }
    numbered_sound(const numbered_sound&) = delete;
    numbered_sound& operator=(const numbered_sound&) = delete;

    QELlib_audio_frame_v3_t& record() { return record_; }

    /// Whether a frame holds the block that its timecode names, to 16 bits.
    static bool is_held_by(const QELlib_audio_frame_v3_t& frame) {
        if (frame.fourcc != QELlib_FourCC_audio_type_FLTp || frame.channel_count != channels) return false;
        for (int channel = 0; channel < channels; ++channel) {
            const auto* const samples = reinterpret_cast<const float*>(frame.data + channel * frame.channel_stride);
            for (int i = 0; i < frame.sample_count; ++i)
                if (!(std::abs(samples[i] - sample_at(frame, channel, i)) < 1e-4F)) return false;
        }
        return true;
    }

private:
    static constexpr int channels = 2;

    static float sample_at(const QELlib_audio_frame_v3_t& frame, int channel, int index) {
        const auto time = static_cast<double>(frame.timecode * frame.sample_count + index);
        return static_cast<float>(0.5 * std::sin(0.05 * (channel + 1) * time));
    }

    std::vector<float> samples_;
    QELlib_audio_frame_v3_t record_{};
};

/// Where a source of this host listens, such as "127.0.0.1:5961". Throws when it is not found.
inline std::string local_url(const std::string& source_name) {
    const QELlib_find_create_v2_t settings{true, nullptr, "127.0.0.1"};
    const QELlib_find_instance_t finder = QELlib_find_create_v2(&settings);
    std::string url;
    const bool found = eventually([&] {
        std::uint32_t count = 0;
        const QELlib_source_t* const sources = QELlib_find_get_current_sources(finder, &count);
        for (std::uint32_t i = 0; i < count; ++i)
            if (sources[i].name == source_name) url = sources[i].url;
        return !url.empty();
    });
    QELlib_find_destroy(finder);
    if (!found) throw std::runtime_error(source_name + " was not found");
    return url;
}

/// A send handle that does not pace, and converts to one.
class sender {
public:
    explicit sender(const std::string& name = "source", const std::string& config_json = {}) {
        const QELlib_send_create_t settings{name.c_str(), nullptr, false, false};
        handle_ = QELlib_send_create_v2(&settings, config_json.c_str());
        if (!handle_) throw std::runtime_error("no sender");
    }
    sender(const sender&) = delete;
    sender& operator=(const sender&) = delete;
    ~sender() { QELlib_send_destroy(handle_); }

    operator QELlib_send_instance_t() const { return handle_; }

    std::string name() const { return QELlib_send_get_source_name(handle_)->name; }
    std::string url() const { return local_url(name()); }

    void send(const QELlib_video_frame_v2_t& frame) const { QELlib_send_send_video_v2(handle_, &frame); }
    void send(const QELlib_audio_frame_v3_t& frame) const { QELlib_send_send_audio_v3(handle_, &frame); }
    void send(const std::string& text, std::int64_t timecode = 0) const {
        const QELlib_metadata_frame_t frame = metadata_record(text.c_str(), timecode);
        QELlib_send_send_metadata(handle_, &frame);
    }

    /// The next text from a receiver; nothing when none comes in time.
    std::optional<std::string> metadata(std::chrono::milliseconds limit = patience) const {
        QELlib_metadata_frame_t frame;
        if (QELlib_send_capture(handle_, &frame, limit.count()) != QELlib_frame_type_metadata) return std::nullopt;
        std::string text = frame.data;
        QELlib_send_free_metadata(handle_, &frame);
        return text;
    }

    /// Returns when this sender has acted on all that the receiver has asked for so far. Throws when it never does.
    void wait_for(const receiver& peer) const {
        if (!eventually([&] { return peer.send("<ready/>"); }))
            throw std::runtime_error("the receiver did not connect");
        while (metadata().value() != "<ready/>") continue;
    }

private:
    QELlib_send_instance_t handle_;
};

}  // namespace test
