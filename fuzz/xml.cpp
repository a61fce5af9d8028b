// Input: an XML text. No way of writing it may lead the parser deeper than the limit.
#include "core/text/xml.h"

#include "fuzz/input.h"

namespace {

int depth_below(const lib::xml_node& parent) {
    int deepest = 0;
    for (const lib::xml_node* child : lib::xml_children(parent)) deepest = std::max(deepest, 1 + depth_below(*child));
    return deepest;
}

std::string repeated(std::string_view text, int count) {
    std::string all;
    while (count-- > 0) all += text;
    return all;
}

void parse(std::string_view text) {
    const lib::xml_document document(text);
    if (document) fuzz::require(depth_below(document.top()) <= lib::xml_depth_limit);
}

}  // namespace

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::as_text({data, size}));
    parse(text);

    // With one level left, any that the nesting scanner overlooks shows in the tree.
    static const std::string opening = repeated("<a>", lib::xml_depth_limit - 1);
    static const std::string closing = repeated("</a>", lib::xml_depth_limit - 1);
    parse(opening + text + closing);

    fuzz::require(lib::xml_unescape(lib::xml_escape(text)) == text);
    lib::xml_unescape(text);
    return 0;
}
