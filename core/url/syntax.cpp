#include "core/url/syntax.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/config/lists.h"
#include "core/text/strings.h"

namespace Processing::QEL::Plugins::Lib::URL {
namespace {

constexpr std::size_t longest_address = 254;

bool is_one_of(char c, std::string_view characters) { return characters.find(c) != std::string_view::npos; }
bool is_letter(char c) { return strings::to_lower(c) != strings::to_upper(c); }

bool is_decimal(std::string_view text, int maximum) {
    if (!std::ranges::all_of(text, strings::is_digit) || (text.size() > 1 && text.front() == '0')) return false;
    return strings::parse_integer<int>(text).value_or(maximum + 1) <= maximum;
}

[[noreturn]] void refuse_ipv6(std::string_view address) {
    throw parse_error("IPv6 [" + std::string(address) + "] is invalid");
}

struct ipv6_groups {
    std::vector<unsigned> values;
    std::string embedded_ipv4;
};

ipv6_groups read_groups(std::string_view address) {
    if (address.ends_with(':')) address.remove_suffix(1);
    std::vector<std::string> pieces = config::split_on(address.substr(address.starts_with(':') ? 1 : 0), ':');
    if (pieces.empty() || pieces.size() > 10) refuse_ipv6(address);

    ipv6_groups groups;
    if (pieces.back().size() > 5) {
        groups.embedded_ipv4 = std::move(pieces.back());
        pieces.pop_back();
    }
    std::optional<std::ptrdiff_t> gap;
    for (const std::string& piece : pieces) {
        if (piece.empty()) {
            gap = std::ssize(groups.values);
            continue;
        }
        std::uint16_t value = 0;
        const char* const end = piece.data() + piece.size();
        if (const auto read = std::from_chars(piece.data(), end, value, 16); read.ptr != end || read.ec != std::errc())
            refuse_ipv6(address);
        groups.values.push_back(value);
    }

    const std::size_t needed = groups.embedded_ipv4.empty() ? 8 : 6;
    if (groups.values.size() > needed || (groups.values.size() < needed && !gap)) refuse_ipv6(address);
    groups.values.insert(groups.values.begin() + gap.value_or(0), needed - groups.values.size(), 0);
    return groups;
}

/// Where the first of the longest runs of zeros begins, and its length.
std::pair<std::size_t, std::size_t> longest_zero_run(const std::vector<unsigned>& values) {
    std::pair<std::size_t, std::size_t> longest{};
    for (std::size_t i = 0, run = 0; i < values.size(); ++i) {
        run = values[i] == 0 ? run + 1 : 0;
        if (run > longest.second) longest = {i + 1 - run, run};
    }
    return longest;
}

}  // namespace

bool character_set::contains(char c) const {
    return is_letter(c) || strings::is_digit(c) || is_one_of(c, "-._~!$&'()*+,;=") || is_one_of(c, extra);
}

bool character_set::contains_all(std::string_view text) const {
    return std::ranges::all_of(text, [this](char c) { return contains(c); });
}

int hex_value(char c) {
    const std::size_t value = std::string_view("0123456789abcdef").find(strings::to_lower(c));
    return value == std::string_view::npos ? -1 : static_cast<int>(value);
}

std::string percent_decode(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size() || hex_value(text[i + 1]) < 0 || hex_value(text[i + 2]) < 0)
            throw parse_error("Invalid percent encoding");
        decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
        i += 2;
    }
    return decoded;
}

std::string form_decode(std::string_view text) {
    std::string with_blanks(text);
    std::ranges::replace(with_blanks, '+', ' ');
    return percent_decode(with_blanks);
}

std::string percent_encode(std::string_view text, character_set allowed, std::string_view reserved) {
    std::string encoded;
    for (const char c : text) {
        if (c != '%' && allowed.contains(c) && !is_one_of(c, reserved))
            encoded += c;
        else
            encoded += strings::string_format("%%%02X", static_cast<unsigned char>(c));
    }
    return encoded;
}

std::string normalise_path(std::string_view path) {
    const std::vector<std::string> pieces = config::split_on(path, '/');
    std::vector<std::string_view> kept;
    for (const std::string& piece : pieces) {
        if (piece == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (!piece.empty() && piece != ".") {
            kept.push_back(piece);
        } else if (&piece == &pieces.back()) {
            kept.emplace_back();
        }
    }
    std::string result = path.starts_with('/') ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) result.append(i > 0 ? "/" : "").append(kept[i]);
    return result;
}

std::string normalise_ipv6(std::string_view address) {
    if (!looks_like_ipv6(address)) refuse_ipv6(address);
    if (address == "::") return "::";

    const ipv6_groups groups = read_groups(address);
    const auto [run_start, run_length] = longest_zero_run(groups.values);
    std::string text;
    const auto append = [&](const std::string& piece) {
        text += text.empty() || text.ends_with(':') ? piece : ':' + piece;
    };
    for (std::size_t i = 0; i < groups.values.size(); ++i) {
        if (i == run_start && run_length >= 2) {
            text += "::";
            i += run_length - 1;
        } else {
            append(strings::string_format("%x", groups.values[i]));
        }
    }
    if (!groups.embedded_ipv4.empty()) append(groups.embedded_ipv4);
    return text;
}

bool is_valid_scheme(std::string_view text) {
    return !text.empty() && is_letter(text.front()) && std::ranges::all_of(text, [](char c) {
        return is_letter(c) || strings::is_digit(c) || is_one_of(c, "+-.");
    });
}

bool is_valid_port(std::string_view text) { return is_decimal(text, 65535); }

bool is_valid_ipv4(std::string_view text) {
    const std::vector<std::string> octets = config::split_on(text, '.');
    return octets.size() == 4 && std::ranges::all_of(octets, [](const auto& octet) { return is_decimal(octet, 255); });
}

bool is_valid_ipv6(std::string_view text) {
    in6_addr address{};
    return text.size() <= 39 && looks_like_ipv6(text) &&
           ::inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

bool looks_like_ipv4(std::string_view text) {
    return text.size() >= 7 && text.size() <= longest_address &&
           std::ranges::all_of(text, [](char c) { return strings::is_digit(c) || c == '.'; });
}

bool looks_like_ipv6(std::string_view text) {
    return text.size() >= 2 && text.size() <= longest_address &&
           std::ranges::all_of(text, [](char c) { return hex_value(c) >= 0 || c == ':' || c == '.'; });
}

}  // namespace Processing::QEL::Plugins::Lib::URL
