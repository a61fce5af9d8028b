/*
 * Tests text handling: comparing and hashing strings, base64, reading and building XML, and colour
 * descriptions stored as XML. The XML tests concentrate on the limits for nesting and node count,
 * which must hold even when markup is hidden in attributes, comments or character data. Many tests
 * are tables that pair an input with its exact result, and the limits are tried at the last value
 * that fits and the first that does not.
 */
#include <gtest/gtest.h>

#include "core/color_info.h"
#include "core/text/base64.h"
#include "core/text/strings.h"
#include "core/text/xml.h"
#include "core/text/xml_builder.h"
#include "tests/support/bytes.h"

namespace {

// A count of zero or less gives an empty string.
std::string repeated(std::string_view text, int count) {
    std::string result;
    while (count-- > 0) result += text;
    return result;
}

TEST(natural_compare, is_a_total_order_by_value_and_without_case) {
    const std::vector<std::string_view> ascending{"",    "123", "1245", "a",    "a1",  "a_",   "abc",
                                                  "ABD", "c19", "c20",  "C100", "x15", "x105", "\xC3\xA9"};
    // Each pair is compared in both directions and each entry with itself. The expected value is
    // -1, 0 or 1 from the positions alone, so c20 must come before C100, because 20 is less than
    // 100 and case does not count.
    for (std::size_t i = 0; i < ascending.size(); ++i)
        for (std::size_t j = 0; j < ascending.size(); ++j)
            EXPECT_EQ(strings::natural_compare(ascending[i], ascending[j]), (i > j) - (i < j)) << i << ' ' << j;
    // Leading zeros do not change a number's value, so the two are equal.
    EXPECT_EQ(strings::natural_compare("a01", "A1"), 0);
}

TEST(strings, format_sanitise_and_hash) {
    // The null character written by %c does not become part of the result.
    EXPECT_EQ(strings::string_format("%s-%d%c", "ab", 7, 0), "ab-7");
    // Nine characters become one space each, while the parentheses stay.
    EXPECT_EQ(strings::sanitize_source_name(R"(a\/:*?"<>|(b))"), "a         (b)");
    EXPECT_EQ(strings::fnv1a_32(test::bytes_of("foobar")), 0xBF9CF968U);
    // The second argument is the hash to continue from, so hashing foo and then bar equals hashing
    // foobar in one go.
    EXPECT_EQ(strings::fnv1a_64("bar", strings::fnv1a_64("foo")), 0x85944171F73967E8U);
}

TEST(base64, pads_when_encoding_and_is_lenient_when_decoding) {
    for (const auto& [plain, encoded] : {std::pair{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc\xFF", "YWJj/w=="}}) {
        EXPECT_EQ(lib::base64_encode(test::bytes_of(plain)), encoded);
        EXPECT_EQ(lib::base64_decode(encoded), test::bytes_of(plain));
    }
    // Decoding stops at the space. The two characters before it carry 12 bits, enough for one
    // byte.
    EXPECT_EQ(lib::base64_decode("QU JD"), test::bytes_of("A"));
    // A single character left over carries 6 bits, too few for a byte, and is dropped.
    EXPECT_EQ(lib::base64_decode("QUJDQ"), test::bytes_of("ABC"));
}

TEST(xml, escapes_and_unescapes_once) {
    EXPECT_EQ(lib::xml_escape(R"(<"a"&'b'>)"), "&lt;&quot;a&quot;&amp;&apos;b&apos;&gt;");
    // The result of a replacement is not read again: the ampersand from the first entity joins the
    // following lt; but stays as text. Unknown or unfinished entities are left as they are.
    EXPECT_EQ(lib::xml_unescape("&amp;lt; &gt; &#39; &lt &"), "&lt; > &#39; &lt &");
}

TEST(xml, refuses_deep_nesting_however_it_is_disguised) {
    // Each text opens one more level, but most contain something that looks like a closing or
    // self-closing tag. A count that was misled by it would come out too low and let 257 levels
    // through.
    for (const char* level :
         {"<a>", "<a b='/>'>", "<a b = \"'/>\">", "<a='>", "<a b'='/'>", "<a><!--></a>-->", "<a><![CDATA[</a>]]>",
          "<a><?p </a>?>", "<a><!DOCTYPE [[]></a>]>", "<a><!x </a>", "<b></<!--><a>"}) {
        const auto nested = [&](int depth) { return repeated(level, depth) + repeated("</a>", depth); };
        EXPECT_TRUE(lib::is_well_formed_xml(nested(256).c_str())) << level;
        EXPECT_FALSE(lib::is_well_formed_xml(nested(257).c_str())) << level;
    }
    EXPECT_FALSE(lib::is_well_formed_xml(repeated("<a>", 500'000).c_str()));
    // Depth is counted, not the number of tags: these thousand elements stand side by side and are
    // two levels deep.
    EXPECT_TRUE(lib::is_well_formed_xml(repeated("<a><b/></a>", 1000).c_str()));
    EXPECT_FALSE(lib::is_well_formed_xml(nullptr));
    EXPECT_EQ(lib::xml_document("<a/><b").root(), nullptr);
}

TEST(xml, refuses_more_nodes_than_its_limit_however_they_are_written) {
    // Each with the number of nodes that the parser makes of it: elements, attributes, texts and character data.
    for (const auto& [unit, nodes] : {std::pair<std::string_view, std::size_t>{"<a/>", 1},
                                      {"<a b='1' c = \"=\"/>", 3},
                                      {"<a>x</a>", 2},
                                      {"x<a/>", 2},
                                      {" <a b='<c/>'>\n</a>\t", 2},
                                      {"<![CDATA[<a/>]]>", 1},
                                      {"<!--<a/><a/>--><a/>", 1},
                                      {"<?p <a/> ?><a/>", 1},
                                      {"<!x <a/>>", 1}}) {
        // One node is set aside for the enclosing r, and the division rounds down. With a limit of
        // 11 and two nodes a unit, five units would make 11 nodes and fit, and six would make 13.
        // White space between tags and markup inside attribute values add no nodes.
        const std::size_t fitting = (lib::xml_node_limit - 1) / nodes;  // beside the root
        const auto text = [&](std::size_t count) { return "<r>" + repeated(unit, static_cast<int>(count)) + "</r>"; };
        EXPECT_TRUE(lib::is_well_formed_xml(text(fitting).c_str())) << unit;
        EXPECT_FALSE(lib::is_well_formed_xml(text(fitting + 1).c_str())) << unit;
    }
    EXPECT_FALSE(lib::is_well_formed_xml(repeated("<a/>", 4 << 20).c_str()));
}

TEST(xml, finds_the_end_of_the_first_element_without_parsing_the_rest) {
    // The text after the first element may be broken, as in the unfinished b, because it is not
    // looked at. Where no complete first element is found, the whole text comes back.
    for (const auto& [text, first] : {std::pair<std::string_view, std::string_view>{"<a/><b/>", "<a/>"},
                                      {"<?xml version='1.0'?><!--<x/>--><a b='/>'><c/>t</a><d>",
                                       "<?xml version='1.0'?><!--<x/>--><a b='/>'><c/>t</a>"},
                                      {"<a><a></a></a></a>", "<a><a></a></a>"},
                                      {"<a><![CDATA[</a>]]></a><b", "<a><![CDATA[</a>]]></a>"},
                                      {"</x><a/>", "</x><a/>"},
                                      {"<a>", "<a>"},
                                      {"text", "text"}})
        EXPECT_EQ(lib::first_xml_element(text), first) << text;
    // The length is given because the text holds a null character, at which a plain literal would
    // end: 4 + 1 + 4 = 9.
    EXPECT_EQ(lib::first_xml_element(std::string_view("<a/>\0<b/>", 9)), "<a/>");
}

TEST(xml, builds_and_copies_trees) {
    const lib::xml_document parsed("<c d='&lt;'>x<e/></c>");
    lib::xml_builder builder;
    auto root = builder.add("a").set("empty", "");
    root.add("b", "1 & 2");
    // The copy comes from another document, where the entity was already decoded, so printing has
    // to escape the character again.
    root.add_copy(*parsed.root());
    EXPECT_EQ(builder.print(lib::xml_layout::compact), R"(<a empty=""><b>1 &amp; 2</b><c d="&lt;">x<e/></c></a>)");
}

TEST(color_info, reads_names_and_code_points) {
    // The values are judged together: matrix 9 is written as bt_2100 beside transfer 16 and
    // primaries 9, but as bt_2020 when primaries 10 is dropped. Names must match in case, so
    // BT_709 is dropped. The output order is fixed, whatever the input order.
    const std::pair<std::string, std::string> cases[] = {
        {R"(matrix="9" transfer="16" primaries="9")", R"(primaries="bt_2100" transfer="bt_2100_pq" matrix="bt_2100")"},
        {R"(matrix="9" primaries="10")", R"(matrix="bt_2020")"},
        {R"(matrix="9" transfer="bt_709" primaries="5")", R"(primaries="bt_601" transfer="bt_709")"},
        {R"(matrix="10" transfer="BT_709")", R"(matrix="bt_2020")"},
    };
    for (const auto& [given, written] : cases)
        EXPECT_EQ(lib::color_info(("<qel_color_info " + given + "/>").c_str(), nullptr).to_xml(),
                  "<qel_color_info " + written + "/>");

    // The text starts with a UTF-8 byte order mark, which must not hinder the search inside the
    // group. The constructor does not look inside the group and reports the description as absent.
    const char* grouped = "\xEF\xBB\xBF<group><x/><qel_color_info transfer='18'/></group>";
    EXPECT_TRUE(lib::color_info::text_is_hdr(grouped, "group"));
    EXPECT_TRUE(lib::color_info(grouped, nullptr).absent);
    EXPECT_TRUE(lib::color_info("<qel_color_info transfer='18'", nullptr).absent);
}

}  // namespace
