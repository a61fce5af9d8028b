#include "core/text/xml.h"

#include <algorithm>
#include <array>

namespace Processing::QEL::Plugins::Lib {
namespace {

constexpr std::string_view white_space = " \t\n\r";

struct entity {
    char character;
    std::string_view text;
};
constexpr std::array<entity, 5> entities{
    {{'"', "&quot;"}, {'&', "&amp;"}, {'\'', "&apos;"}, {'<', "&lt;"}, {'>', "&gt;"}}};

/// Measures nesting without recursion. It must divide the text into markup exactly as rapidxml does, for as long as
/// that would go on: any difference is a way to hide levels from it.
class nesting_scanner {
public:
    explicit nesting_scanner(std::string_view text) : rest_(text) {}

    bool stays_within(int limit) {
        int depth = 0;
        for (skip_past("<"); !rest_.empty(); skip_past("<")) {
            if (take("/")) {
                skip_past(">");  // the name in an end tag is not checked, and may look like the start of a comment
                depth = std::max(depth - 1, 0);
            } else if (take("?")) {
                skip_past("?>");
            } else if (take("!")) {
                skip_declaration();
            } else if (depth == limit) {
                return false;
            } else if (skip_start_tag()) {
                ++depth;
            }
        }
        return true;
    }

private:
    void skip(std::size_t count) { rest_.remove_prefix(std::min(count, rest_.size())); }

    void skip_past(std::string_view end) {
        skip(rest_.find(end));
        skip(end.size());
    }

    bool take(std::string_view prefix) {
        if (!rest_.starts_with(prefix)) return false;
        skip(prefix.size());
        return true;
    }

    void skip_declaration() {
        if (take("--")) return skip_past("-->");
        if (take("[CDATA[")) return skip_past("]]>");
        if (!take("DOCTYPE") || rest_.find_first_of(white_space) != 0) return skip_past(">");
        for (std::size_t brackets = 0; !rest_.empty() && (brackets > 0 || rest_.front() != '>'); skip(1)) {
            if (rest_.front() == '[') ++brackets;
            if (rest_.front() == ']' && brackets > 0) --brackets;
        }
    }

    /// True when the element has content. Names may hold quotes, so only one that follows "=" opens a value.
    bool skip_start_tag() {
        skip(rest_.find_first_of(" \t\n\r/>?"));
        for (skip(rest_.find_first_of("=/>")); take("="); skip(rest_.find_first_of("=/>"))) {
            skip(rest_.find_first_not_of(white_space));
            if (take("\""))
                skip_past("\"");
            else if (take("'"))
                skip_past("'");
        }
        return rest_.starts_with('>');
    }

    std::string_view rest_;
};

const xml_node* first_element_from(const xml_node* node, std::string_view name) {
    while (node && (node->type() != rapidxml::node_element || (!name.empty() && xml_name(*node) != name)))
        node = node->next_sibling();
    return node;
}

}  // namespace

xml_document::xml_document(std::string_view text, xml_entities handling)
    : text_(text.substr(0, text.find('\0'))), tree_(new rapidxml::xml_document<char>) {
    if (!nesting_scanner(text_).stays_within(xml_depth_limit)) return;
    try {
        if (handling == xml_entities::decode)
            tree_->parse<rapidxml::parse_default>(text_.data());
        else
            tree_->parse<rapidxml::parse_non_destructive>(text_.data());
        well_formed_ = true;
    } catch (const rapidxml::parse_error&) {
        tree_->clear();
    }
}

const xml_node* xml_document::root() const { return xml_child(top()); }

std::optional<std::string_view> xml_attribute(const xml_node& element, std::string_view name) {
    const auto* attribute = element.first_attribute(name.data(), name.size());
    if (!attribute) return std::nullopt;
    return std::string_view(attribute->value(), attribute->value_size());
}

const xml_node* xml_child(const xml_node& parent, std::string_view name) {
    return first_element_from(parent.first_node(), name);
}

std::vector<const xml_node*> xml_children(const xml_node& parent, std::string_view name) {
    std::vector<const xml_node*> children;
    for (const xml_node* child = xml_child(parent, name); child;
         child = first_element_from(child->next_sibling(), name))
        children.push_back(child);
    return children;
}

bool is_well_formed_xml(const char* text) { return text && xml_document(text, xml_entities::keep); }

std::string xml_escape(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        const auto special = std::ranges::find(entities, c, &entity::character);
        escaped += special == entities.end() ? std::string_view(&c, 1) : special->text;
    }
    return escaped;
}

std::string xml_unescape(std::string_view text) {
    std::string plain;
    while (!text.empty()) {
        const auto special = std::ranges::find_if(entities, [&](const entity& e) { return text.starts_with(e.text); });
        plain += special == entities.end() ? text.front() : special->character;
        text.remove_prefix(special == entities.end() ? 1 : special->text.size());
    }
    return plain;
}

}  // namespace Processing::QEL::Plugins::Lib
