/*
 * Changes case, compares, formats and hashes text. The character mappings work byte by byte and
 * keep the length. Formatting measures first and then writes into a string of exactly that size,
 * and the hashes take a seed, so an earlier result can be passed in to continue over more data.
 */
#include "core/text/strings.h"

#include <cstdio>

namespace Processing::QEL::Plugins::Lib::strings {
namespace {

template <class Map>
std::string map_characters(std::string_view text, Map map) {
    std::string mapped(text);
    std::ranges::transform(mapped, mapped.begin(), map);
    return mapped;
}

/// Takes the run of digits off the front of `text` and returns it without its leading zeros.
std::string_view take_number(std::string_view& text) {
    std::string_view digits = text.substr(0, text.find_first_not_of("0123456789"));
    text.remove_prefix(digits.size());
    // A run of zeros only has no other digit to find, so the minimum removes it all and leaves an
    // empty number.
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    return digits;
}

template <class T>
int three_way(const T& a, const T& b) {
    return (b < a) - (a < b);
}

}  // namespace

std::string to_lower(std::string_view text) {
    return map_characters(text, [](char c) { return to_lower(c); });
}

std::string to_upper(std::string_view text) {
    return map_characters(text, [](char c) { return to_upper(c); });
}

int natural_compare(std::string_view a, std::string_view b) {
    while (!a.empty() && !b.empty()) {
        int order = 0;
        if (is_digit(a.front()) && is_digit(b.front())) {
            const std::string_view left = take_number(a), right = take_number(b);
            // Without leading zeros the longer number is the larger, so "file9" comes before
            // "file10", and numbers of any length compare without overflow. "a01" and "a1" compare
            // equal.
            order = three_way(std::pair(left.size(), left), std::pair(right.size(), right));
        } else {
            // Compared as unsigned, bytes from 0x80 up sort after ASCII even where char is signed.
            order = three_way<unsigned char>(to_lower(a.front()), to_lower(b.front()));
            a.remove_prefix(1);
            b.remove_prefix(1);
        }
        if (order != 0) return order;
    }
    // One text has run out here, and the one with something left sorts later.
    return three_way(a.size(), b.size());
}

std::string string_format(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::string text = string_vformat(format, arguments);
    va_end(arguments);
    return text;
}

std::string string_vformat(const char* format, std::va_list arguments) {
    std::va_list measuring;
    // The first vsnprintf uses up its list, so measuring needs a copy and the original remains for
    // the writing.
    va_copy(measuring, arguments);
    char probe = 0;
    const int length = std::vsnprintf(&probe, 1, format, measuring);
    va_end(measuring);
    if (length <= 0) return {};

    std::string text(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    // Drops nulls at the end, such as "%c" with 0 writes. If nothing else is there, npos + 1 is 0
    // and the text becomes empty.
    text.erase(text.find_last_not_of('\0') + 1);
    return text;
}

std::string sanitize_source_name(std::string_view text) {
    constexpr std::string_view forbidden = R"(\/:*?"<>|)";
    return map_characters(text, [&](char c) { return forbidden.find(c) == std::string_view::npos ? c : ' '; });
}

std::uint32_t fnv1a_32(std::span<const std::uint8_t> data, std::uint32_t seed) {
    for (const std::uint8_t byte : data) seed = (seed ^ byte) * 16777619U;
    return seed;
}

std::uint64_t fnv1a_64(std::string_view text, std::uint64_t seed) {
    for (const unsigned char byte : text) seed = (seed ^ byte) * 1099511628211ULL;
    return seed;
}

}  // namespace Processing::QEL::Plugins::Lib::strings
