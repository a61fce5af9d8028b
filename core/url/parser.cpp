#include "core/url/parser.h"

#include <algorithm>
#include <utility>

#include "core/config/lists.h"
#include "core/text/strings.h"

namespace Processing::QEL::Plugins::Lib::URL {
namespace {

/// Takes the text up to the first of `stops`, or all of it, off the front of `text`.
std::string_view take_until(std::string_view& text, std::string_view stops) {
    const std::string_view taken = text.substr(0, text.find_first_of(stops));
    text.remove_prefix(taken.size());
    return taken;
}

bool take_prefix(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

/// Reads one text. All of its syntax is checked before anything is decoded, which decides the error that is reported.
class reader {
public:
    explicit reader(std::string_view text) : text_(text) {}

    components read() {
        if (text_.size() > longest_text) throw parse_error("URI is longer than 8000 characters");
        std::string_view rest = text_;
        read_scheme(rest);
        if (take_prefix(rest, "//")) read_authority(take_until(rest, "/?#"));
        url_.path = checked("Path", take_until(rest, "?#"), path_characters);
        const std::string_view query = take_prefix(rest, "?") ? take_until(rest, "#") : "";
        if (take_prefix(rest, "#")) url_.fragment = checked("Fragment", rest, query_characters);

        url_.user_info = percent_decode(url_.user_info);
        if (url_.ip_version == components::registered_name) url_.host = strings::to_lower(url_.host);
        if (url_.ip_version == components::ipv6) url_.host = normalise_ipv6(url_.host);
        url_.path = normalise_path(percent_decode(url_.path));
        read_query(query);
        url_.fragment = percent_decode(url_.fragment);
        return std::move(url_);
    }

private:
    [[noreturn]] void refuse(const std::string& what) const {
        throw parse_error(what + " in '" + std::string(text_) + "' is invalid");
    }

    [[noreturn]] void refuse(const std::string& what, std::string_view piece) const {
        refuse(what + " '" + std::string(piece) + "'");
    }

    std::string_view checked(const char* what, std::string_view piece, character_set allowed) const {
        if (!allowed.contains_all(piece)) refuse(what, piece);
        return piece;
    }

    void read_scheme(std::string_view& rest) {
        std::string_view after = rest;
        const std::string_view scheme = take_until(after, ":/?#");
        if (!take_prefix(after, ":")) return;
        if (!is_valid_scheme(scheme)) refuse("Scheme");
        url_.scheme = strings::to_lower(scheme);
        rest = after;
    }

    void read_authority(std::string_view rest) {
        if (rest.find('@') != std::string_view::npos) {
            url_.user_info = take_until(rest, "@");
            if (!user_info_characters.contains_all(url_.user_info)) refuse("User info");
            rest.remove_prefix(1);
        }
        if (take_prefix(rest, "[")) {
            const std::string_view literal = take_until(rest, "]");
            if (!take_prefix(rest, "]")) throw parse_error("Missing ] in '" + std::string(text_) + "'");
            read_bracketed_host(literal);
        } else {
            url_.host = take_until(rest, ":");
            if (!name_characters.contains_all(url_.host)) refuse("Host address");
            url_.ip_version = looks_like_ipv4(url_.host) ? components::ipv4 : components::registered_name;
        }
        if (!take_prefix(rest, ":")) return;
        if (!is_valid_port(rest)) refuse("Port", rest);
        url_.port = rest;
    }

    void read_bracketed_host(std::string_view literal) {
        if (take_prefix(literal, "v")) {
            if (literal.size() < 2 || hex_value(literal[0]) < 0 || literal[1] != '.') refuse("Host address");
            url_.ip_version = hex_value(literal[0]);
            literal.remove_prefix(2);
            if (!future_address_characters.contains_all(literal)) refuse("Host address");
        } else {
            if (!looks_like_ipv6(literal)) refuse("Host address");
            url_.ip_version = components::ipv6;
        }
        url_.host = literal;
    }

    void read_query(std::string_view query) {
        std::string entries(query);
        std::ranges::replace(entries, ';', '&');
        for (const std::string& entry : config::split_on(entries, '&')) {
            std::string_view value = entry;
            const std::string_view key = checked("Query key", take_until(value, "="), query_characters);
            take_prefix(value, "=");
            checked("Query value", value, query_characters);
            url_.query.emplace_back(form_decode(key), form_decode(value));
        }
    }

    std::string_view text_;
    components url_;
};

}  // namespace

void parser::parse() const {
    components_ = reader(text_).read();
    parsed_ = true;
}

bool parser::is_valid() const {
    current();
    return parsed_;
}

components& parser::current() const {
    try {
        if (!parsed_) parse();
        error_.clear();
    } catch (const parse_error& failure) {
        error_ = failure.what();
    }
    return components_;
}

const query_entry& parser::query_at(std::size_t index) const {
    if (index >= query().size()) throw std::out_of_range("Invalid parser query index (" + std::to_string(index) + ")");
    return query()[index];
}

query_entry& parser::query_at(std::size_t index) {
    return const_cast<query_entry&>(std::as_const(*this).query_at(index));
}

}  // namespace Processing::QEL::Plugins::Lib::URL
