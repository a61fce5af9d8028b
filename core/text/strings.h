#pragma once

#include <algorithm>
#include <charconv>
#include <concepts>
#include <cstdarg>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/namespaces.h"

// Text functions that know ASCII only, so the host's locale changes nothing.
namespace Processing::QEL::Plugins::Lib::strings {

/// A C text that may be null.
inline std::string_view view_of(const char* text) { return text ? text : ""; }

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return to_lower(x) == to_lower(y); });
}

/// Reads a decimal number as `std::stoi` does: white space and a sign may lead, and whatever follows is ignored.
/// Nothing when there are no digits or the number does not fit T.
template <std::integral T>
std::optional<T> parse_integer(std::string_view text) {
    text.remove_prefix(std::min(text.find_first_not_of(" \t\n\v\f\r"), text.size()));
    if (text.size() > 1 && text[0] == '+' && is_digit(text[1])) text.remove_prefix(1);
    T value{};
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) return std::nullopt;
    return value;
}

/// Orders texts without regard to case, and runs of digits by their value: -1, 0 or 1.
int natural_compare(std::string_view a, std::string_view b);

/// printf into a string of any length.
[[gnu::format(printf, 1, 2)]] std::string string_format(const char* format, ...);
std::string string_vformat(const char* format, std::va_list arguments);

/// Replaces each of \ / : * ? " < > | by a blank, which makes the text fit for a source name and a file name.
std::string sanitize_source_name(std::string_view text);

/// FNV-1a. The hash of one text as the seed of the next gives the hash of both.
std::uint32_t fnv1a_32(std::span<const std::uint8_t> data, std::uint32_t seed = 2166136261U);
std::uint64_t fnv1a_64(std::string_view text, std::uint64_t seed = 14695981039346656037ULL);

}  // namespace Processing::QEL::Plugins::Lib::strings
