#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "core/byte_order.h"

namespace wire {

/// A peer may send any other number too.
enum class message_type : std::uint16_t { video = 0, audio = 1, metadata = 2 };

/// The newest version of the type's messages.
constexpr std::uint16_t current_version(message_type type) {
    return type == message_type::video ? 6 : type == message_type::audio ? 4 : 3;
}

/// The size of an info block without metadata text. An older version's block is a prefix of the newer one.
constexpr std::uint32_t base_info_size(message_type type, std::uint16_t version) {
    if (type == message_type::video) return version <= 2 ? 48 : 57;
    if (type == message_type::audio) return version <= 1 ? 24 : 33;
    return 8;
}

/// The most that any receiving path accepts from a peer.
inline constexpr std::uint32_t max_message_size = 256 << 20;
inline constexpr std::uint32_t max_text_size = 16 << 20;
inline constexpr std::uint32_t max_info_size = max_text_size + 57;

/// The first 12 bytes of every message, in wire form. The info block and then the payload follow them.
class message_header {
public:
    static constexpr std::uint32_t size = 12;

    message_header() = default;
    explicit message_header(std::span<const std::uint8_t, size> received) {
        std::ranges::copy(received, bytes_.begin());
    }
    message_header(message_type of_type, std::uint16_t in_version, std::uint32_t info_bytes) {
        set_version(in_version);
        lib::store_le<std::uint16_t>(&bytes_[type_at], static_cast<std::uint16_t>(of_type));
        set_info_size(info_bytes);
    }

    std::uint16_t version() const { return version_word() & version_bits; }
    bool is_scrambled() const { return version_word() & scrambled_bit; }
    message_type type() const { return message_type{lib::load_le<std::uint16_t>(&bytes_[type_at])}; }
    std::uint32_t info_size() const { return lib::load_le<std::uint32_t>(&bytes_[info_size_at]); }
    std::uint32_t payload_size() const { return lib::load_le<std::uint32_t>(&bytes_[payload_size_at]); }

    void set_version(std::uint16_t number) { set_version_word(number, is_scrambled()); }
    void set_scrambled(bool scrambled) { set_version_word(version(), scrambled); }
    void set_info_size(std::uint32_t count) { lib::store_le<std::uint32_t>(&bytes_[info_size_at], count); }
    void set_payload_size(std::uint32_t count) { lib::store_le<std::uint32_t>(&bytes_[payload_size_at], count); }

    /// Of the whole message, this header included.
    std::uint64_t message_size() const { return std::uint64_t{size} + info_size() + payload_size(); }
    bool is_within_limits() const {
        if (type() == message_type::metadata && payload_size() > max_text_size) return false;
        return info_size() <= max_info_size && message_size() <= max_message_size;
    }

    std::span<const std::uint8_t, size> bytes() const { return bytes_; }
    std::span<std::uint8_t, size> bytes() { return bytes_; }

private:
    static constexpr std::size_t version_at = 0, type_at = 2, info_size_at = 4, payload_size_at = 8;
    static constexpr std::uint16_t scrambled_bit = 0x8000, version_bits = 0x7FFF;

    std::uint16_t version_word() const { return lib::load_le<std::uint16_t>(&bytes_[version_at]); }
    void set_version_word(std::uint16_t number, bool scrambled) {
        lib::store_le<std::uint16_t>(&bytes_[version_at], (number & version_bits) | (scrambled ? scrambled_bit : 0));
    }

    std::array<std::uint8_t, size> bytes_{};
};

}  // namespace wire
