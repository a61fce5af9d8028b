/*
 * Converts between bytes and base64 text by shifting through a 32-bit accumulator, where count
 * says how many low bits are still pending. Older bits may stay above them, as the cast or the
 * mask cuts them off.
 */
#include "core/text/base64.h"

namespace Processing::QEL::Plugins::Lib {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::vector<std::uint8_t> base64_decode(std::string_view text) {
    std::vector<std::uint8_t> data;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const std::size_t value = alphabet.find(c);
        if (value == std::string_view::npos) break;
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        count += 6;
        if (count < 8) continue;
        count -= 8;
        data.push_back(static_cast<std::uint8_t>(bits >> count));
    }
    return data;
}

std::string base64_encode(std::span<const std::uint8_t> data) {
    std::string text;
    std::uint32_t bits = 0;
    int count = 0;
    for (const std::uint8_t byte : data) {
        bits = bits << 8 | byte;
        for (count += 8; count >= 6; count -= 6) text += alphabet[bits >> (count - 6) & 63];
    }
    // Left-over bits are padded with zeros on the right: the single byte 0x4D gives 19 and 16,
    // hence "TQ==".
    if (count > 0) text += alphabet[bits << (6 - count) & 63];
    text.append((4 - text.size() % 4) % 4, '=');
    return text;
}

}  // namespace Processing::QEL::Plugins::Lib
