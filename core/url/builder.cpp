// The writing side of URL::parser: its setters and the way back from components to text.

#include <algorithm>
#include <ostream>
#include <tuple>

#include "core/text/strings.h"
#include "core/url/parser.h"

namespace Processing::QEL::Plugins::Lib::URL {
namespace {

void require(bool condition, const std::string& complaint, std::string_view value) {
    if (!condition) throw parse_error(complaint + " '" + std::string(value) + "'");
}

void require_length(const std::string& what, std::string_view value, std::size_t longest) {
    require(value.size() <= longest, what + " is longer than " + std::to_string(longest) + " characters", value);
}

bool is_default_port(std::string_view scheme, std::string_view port) {
    return (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
}

/// The normalised host and its `ip_version`.
std::pair<std::string, int> classify_host(std::string_view value, int version) {
    if (value.empty()) return {"", components::no_host};
    if (looks_like_ipv4(value)) {
        require(is_valid_ipv4(value), "Invalid IPv4 address", value);
        return {std::string(value), components::ipv4};
    }
    if (version != components::registered_name && version != components::ipv4 && version != components::ipv6) {
        require(looks_like_ipv6(value), "Invalid IPvFuture address", value);
        return {std::string(value), version};
    }
    if (looks_like_ipv6(value)) {
        require(is_valid_ipv6(value), "Invalid IPv6 address", value);
        return {normalise_ipv6(value), components::ipv6};
    }
    require(name_characters.contains_all(value), "Invalid host", value);
    return {strings::to_lower(value), components::registered_name};
}

bool can_be_written(const components& url) {
    if (std::ranges::any_of(url.query, [](const query_entry& entry) { return entry.first.empty(); })) return false;
    if (!url.host.empty()) return url.path.empty() || url.path.starts_with('/');
    // Without a scheme, a colon in the first segment would be read back as the end of one.
    const bool reads_as_scheme = url.scheme.empty() && url.path.find(':') < url.path.find('/');
    return url.user_info.empty() && url.port.empty() && !reads_as_scheme;
}

std::string authority_text(const components& url) {
    std::string text = "//";
    if (!url.user_info.empty()) text += percent_encode(url.user_info, user_info_characters) + '@';
    if (url.ip_version == components::registered_name || url.ip_version == components::ipv4)
        text += url.host;
    else if (url.ip_version == components::ipv6)
        text += '[' + url.host + ']';
    else
        text += strings::string_format("[v%x.%s]", url.ip_version, url.host.c_str());
    if (!url.port.empty() && !is_default_port(url.scheme, url.port)) text += ':' + url.port;
    return text;
}

std::string form_encode(std::string_view text, std::string_view reserved) {
    constexpr character_set with_blank{"@:/? "};
    std::string encoded = percent_encode(text, with_blank, reserved);
    std::ranges::replace(encoded, ' ', '+');
    return encoded;
}

}  // namespace

parser& parser::set_scheme(std::string_view value) {
    require(is_valid_scheme(value), "Invalid scheme", value);
    components& url = current();
    const std::string previous = std::exchange(url.scheme, strings::to_lower(value));
    if (url.scheme != previous && is_default_port(url.scheme, url.port)) url.port.clear();
    return *this;
}

parser& parser::set_user_info(std::string_view value) {
    require_length("User info", value, 256);
    current().user_info = value;
    return *this;
}

parser& parser::set_host(std::string_view value, int version) {
    require_length("Host", value, 253);
    auto classified = classify_host(value, version);
    components& url = current();
    std::tie(url.host, url.ip_version) = std::move(classified);
    return *this;
}

parser& parser::set_host(const std::array<std::uint8_t, 4>& address) {
    return set_host(strings::string_format("%d.%d.%d.%d", address[0], address[1], address[2], address[3]));
}

parser& parser::set_port(std::string_view value) {
    require(value.empty() || is_valid_port(value), "Invalid port", value);
    components& url = current();
    url.port = is_default_port(url.scheme, value) ? "" : value;
    return *this;
}

parser& parser::set_path(std::string_view value) {
    require_length("Path", value, longest_text);
    current().path = normalise_path(value);
    return *this;
}

parser& parser::set_fragment(std::string_view value) {
    require_length("Fragment", value, 256);
    current().fragment = value;
    return *this;
}

parser& parser::set_query(query_list entries) {
    current().query = std::move(entries);
    return *this;
}

parser& parser::add_query(std::string key, std::string value) {
    current().query.emplace_back(std::move(key), std::move(value));
    return *this;
}

std::string parser::build() const {
    const components& url = current();
    if (!can_be_written(url)) return {};

    std::string text = url.scheme.empty() ? "" : url.scheme + ':';
    if (!url.host.empty()) text += authority_text(url);
    text += percent_encode(url.path, path_characters);
    char separator = '?';
    for (const auto& [key, value] : url.query) {
        text += std::exchange(separator, '&') + form_encode(key, "+&;=");
        if (!value.empty()) text += '=' + form_encode(value, "+&;");
    }
    if (!url.fragment.empty()) text += '#' + percent_encode(url.fragment, query_characters);
    return text;
}

std::ostream& operator<<(std::ostream& out, const parser& url) {
    const auto describe = [&](const char* name, const std::string& value) {
        if (!value.empty()) out << ' ' << name << '(' << value << ')';
    };
    out << "parser:{parser(" << url.str() << ')';
    describe("scheme", url.scheme());
    describe("user_info", url.user_info());
    if (url.ip_version() != components::no_host) out << " host(" << url.host() << ") IPv(" << url.ip_version() << ')';
    describe("port", url.port());
    describe("path", url.path());

    std::string entries;
    for (const auto& [key, value] : url.query())
        entries += (entries.empty() ? "<key(" : " <key(") + key + ") val(" + value + ")>";
    describe("query", entries);
    if (!url.fragment().empty()) out << "fragment(" << url.fragment() << ") ";
    return out << '}';
}

}  // namespace Processing::QEL::Plugins::Lib::URL
