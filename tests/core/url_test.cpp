/*
 * Tests a URL parser that splits a text into decoded components, rebuilds it in one canonical
 * form, and can also be filled component by component. Reading a bad URL does not throw at once:
 * the object keeps the reason, gives an empty string and throws when parse is called. The setters
 * throw immediately.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "core/url/parser.h"

namespace {

using lib::URL::parser;

TEST(url, is_split_and_decoded) {
    std::ostringstream description;
    // The default port is left out of the rebuilt text but still reported as 80. Parameters may be
    // separated by a semicolon or an ampersand, and are split before they are decoded, so the
    // encoded ampersand stays inside the value of y.
    description << parser("HTTP://Op:x@Media-Host:80/a/./b/../c?x=1;y=a+b%26c#Frag");
    EXPECT_EQ(description.str(),
              "parser:{parser(http://Op:x@media-host/a/c?x=1&y=a+b%26c#Frag) scheme(http) user_info(Op:x) "
              "host(media-host) IPv(0) port(80) path(/a/c) query(<key(x) val(1)> <key(y) val(a b&c)>)fragment(Frag) }");
    EXPECT_EQ(parser("qel-app:My%20App").path(), "My App");
    EXPECT_EQ(parser("http://999.1.1.1/").ip_version(), 4);
    EXPECT_THROW(parser("?a").query_at(1), std::out_of_range);
}

TEST(url, is_rebuilt_in_canonical_form) {
    // In IPv6 addresses the longest run of zeros is shortened, and the first one when two are
    // equally long: 1:0:0:2:0:0:0:3 becomes 1:0:0:2::3.
    const std::pair<const char*, const char*> cases[] = {
        {"//[2001:DB8::0:1]:8080/", "//[2001:db8::1]:8080/"},
        {"//[1:0:0:2:0:0:0:3]", "//[1:0:0:2::3]"},
        {"//[1:0:0:0:1:0:0:0]", "//[1::1:0:0:0]"},
        {"//[0::0]junk/p", "//[::]/p"},
        {"//[1::]", "//[1::]"},
        {"//[::1.2.3.4]", "//[::1.2.3.4]"},
        {"//[::ffff:1.2.3.4]", "//[::ffff:1.2.3.4]"},
        {"//[vA.x]", "//[va.x]"},
        {"file:///etc//hosts/.", "file:/etc/hosts/"},
        {"/a/b/..", "/a"},
        {"//h/%2E%2E/%7e%3F%25", "//h/~%3F%25"},
        {"?k%3D1=a=b%20%2B&e=", "?k%3D1=a=b+%2B&e"},
        {"x:a:b", "x:a:b"},
        {"./a:b", ""},
        {"//h/p?a=1&", ""},
    };
    for (const auto& [given, canonical] : cases) {
        const parser url(given);
        EXPECT_EQ(url.str(), canonical);
        // The last two cases give an empty string without an error, so an empty result alone does
        // not mean that parsing failed.
        EXPECT_EQ(url.error(), "") << given;
    }
}

TEST(url, keeps_the_reason_why_it_does_not_parse) {
    // The first text is one character over the limit. The port 4294967297 is 2^32 + 1, which would
    // pass as port 1 if it wrapped in 32 bits.
    const std::pair<std::string, const char*> cases[] = {
        {std::string(8001, 'a'), "URI is longer than 8000 characters"},
        {"192.168.0.1:5960", "Scheme in '192.168.0.1:5960' is invalid"},
        {"//a b@c", "User info in '//a b@c' is invalid"},
        {"//[::1/", "Missing ] in '//[::1/'"},
        {"//a@b@c", "Host address in '//a@b@c' is invalid"},
        {"//[v12.x]", "Host address in '//[v12.x]' is invalid"},
        {"//h:", "Port '' in '//h:' is invalid"},
        {"//h:00", "Port '00' in '//h:00' is invalid"},
        {"//h:4294967297", "Port '4294967297' in '//h:4294967297' is invalid"},
        {"bad url", "Path 'bad url' in 'bad url' is invalid"},
        {"?a=[", "Query value '[' in '?a=[' is invalid"},
        {"/%4", "Invalid percent encoding"},
        {"//[v6.abc]", "IPv6 [abc] is invalid"},
    };
    for (const auto& [given, reason] : cases) {
        const parser url(given);
        EXPECT_EQ(url.str(), "");
        EXPECT_FALSE(url.is_valid());
        EXPECT_EQ(url.error(), reason);
        EXPECT_THROW(url.parse(), parser::parse_error);
    }
}

TEST(url, is_built_from_checked_components) {
    EXPECT_EQ(parser().set_scheme("qel-app").set_path("Cam: 1").str(), "qel-app:Cam:%201");
    // 443 is the default for https but not for http, so it has to appear once the scheme has
    // changed.
    EXPECT_EQ(parser("https://h:443").set_scheme("HTTP").set_host("0::1").add_query("k").str(), "http://[::1]:443?k");
    EXPECT_EQ(parser().set_host("ab.c", 7).set_port("1").str(), "//[v7.ab.c]:1");
    // After a host the path must start with a slash, so this combination gives an empty string
    // instead of throwing.
    EXPECT_EQ(parser().set_host("h").set_path("relative").str(), "");
    for (const char* host : {"cafe", "256.1.1.1", "a b"}) EXPECT_THROW(parser().set_host(host), parser::parse_error);
    EXPECT_THROW(parser().set_port("0080"), parser::parse_error);
    EXPECT_THROW(parser().set_path(std::string(8001, 'a')), parser::parse_error);
}

}  // namespace
