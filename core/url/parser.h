#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "core/url/syntax.h"

namespace Processing::QEL::Plugins::Lib::URL {

using query_entry = std::pair<std::string, std::string>;
using query_list = std::vector<query_entry>;

/// What a URL consists of, decoded and normalised.
struct components {
    /// Values of `ip_version`; any other is the version of an IPvFuture literal.
    static constexpr int no_host = -1, registered_name = 0, ipv4 = 4, ipv6 = 6;

    std::string scheme;
    std::string user_info;
    std::string host;
    int ip_version = no_host;
    std::string port;
    std::string path;
    query_list query;
    std::string fragment;
};

/// Converts between a URL's text and its components.
///
/// The text is parsed when a component is first read or set. A failure there is kept in `error` and leaves the
/// components empty; only `parse` and a setter given a bad value throw. Reads change the object, so it serves one
/// thread at a time.
class parser {
public:
    using parse_error = URL::parse_error;

    parser() = default;
    explicit parser(std::string text) : text_(std::move(text)), parsed_(false) {}

    /// Throws `parse_error`, leaving the object as it was.
    void parse() const;
    bool is_valid() const;
    const std::string& error() const { return error_; }

    const std::string& scheme() const { return current().scheme; }
    const std::string& user_info() const { return current().user_info; }
    const std::string& host() const { return current().host; }
    int ip_version() const { return current().ip_version; }
    const std::string& port() const { return current().port; }
    const std::string& path() const { return current().path; }
    const std::string& fragment() const { return current().fragment; }
    const query_list& query() const { return current().query; }
    query_list& query() { return current().query; }

    /// Throws `std::out_of_range`.
    const query_entry& query_at(std::size_t index) const;
    query_entry& query_at(std::size_t index);

    parser& set_scheme(std::string_view value);
    parser& set_user_info(std::string_view value);
    parser& set_host(std::string_view value, int version = components::registered_name);
    parser& set_host(const std::array<std::uint8_t, 4>& address);
    parser& set_port(std::string_view value);
    parser& set_path(std::string_view value);
    parser& set_fragment(std::string_view value);
    parser& set_query(query_list entries);
    parser& add_query(std::string key, std::string value = {});
    parser& clear_query() { return set_query({}); }

    /// The canonical text of the components; empty when they make no URL.
    std::string build() const;
    std::string str() const { return build(); }

private:
    components& current() const;

    std::string text_;
    mutable bool parsed_ = true;
    mutable components components_;
    mutable std::string error_;
};

/// A description for diagnostics.
std::ostream& operator<<(std::ostream& out, const parser& url);

}  // namespace Processing::QEL::Plugins::Lib::URL
