#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "core/namespaces.h"

// The pieces of RFC 3986 that parsing and building share.
namespace Processing::QEL::Plugins::Lib::URL {

struct parse_error : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

inline constexpr std::size_t longest_text = 8000;

/// The characters that a piece of a URL may hold as they are: letters, digits, -._~!$&'()*+,;= and `extra`.
struct character_set {
    std::string_view extra;

    bool contains(char c) const;
    bool contains_all(std::string_view text) const;
};

inline constexpr character_set name_characters{""};
inline constexpr character_set future_address_characters{":"};
inline constexpr character_set user_info_characters{":%"};
inline constexpr character_set path_characters{"@:/%"};
inline constexpr character_set query_characters{"@:/?%"};

/// Both throw `parse_error`; the second also reads "+" as a blank.
std::string percent_decode(std::string_view text);
std::string form_decode(std::string_view text);

/// Encodes "%", the characters outside `allowed` and those in `reserved`.
std::string percent_encode(std::string_view text, character_set allowed, std::string_view reserved = {});

/// Removes empty and dot segments.
std::string normalise_path(std::string_view path);

/// The canonical text of RFC 5952. Throws `parse_error`.
std::string normalise_ipv6(std::string_view address);

/// The value of a hexadecimal digit, or -1.
int hex_value(char c);

bool is_valid_scheme(std::string_view text);
bool is_valid_port(std::string_view text);
bool is_valid_ipv4(std::string_view text);
bool is_valid_ipv6(std::string_view text);

/// These test only length and characters.
bool looks_like_ipv4(std::string_view text);
bool looks_like_ipv6(std::string_view text);

}  // namespace Processing::QEL::Plugins::Lib::URL
