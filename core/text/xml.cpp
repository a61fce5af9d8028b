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

/// Measures nesting and counts the nodes of the tree without building it. It must divide the text into markup exactly
/// as rapidxml does, for as long as that would go on: any difference is a way to hide levels or nodes from it.
class markup_scanner {
public:
    explicit markup_scanner(std::string_view text) : text_(text), rest_(text) {}

    bool stays_within(int depth_limit, std::size_t node_limit) {
        for (skip_text(); !rest_.empty(); skip_text()) {
            if (nodes_ > node_limit) return false;
            if (depth_ == depth_limit && opens_element()) return false;
            take_markup();
        }
        return nodes_ <= node_limit;
    }

    /// Where the first element that opens at the top ends; the end of the text when none does.
    std::size_t first_element_end() {
        for (skip_text(); !rest_.empty(); skip_text()) {
            const markup taken = take_markup();
            if (depth_ == 0 && (taken == markup::empty_element || taken == markup::closing))
                return text_.size() - rest_.size();
        }
        return text_.size();
    }

private:
    enum class markup { other, opening, empty_element, closing };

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

    /// Up to the next markup. Text that is not all white space becomes a node.
    void skip_text() {
        const std::string_view text = rest_.substr(0, rest_.find('<'));
        if (text.find_first_not_of(white_space) != std::string_view::npos) ++nodes_;
        skip(text.size() + 1);
    }

    bool opens_element() const { return !rest_.starts_with('/') && !rest_.starts_with('?') && !rest_.starts_with('!'); }

    /// The markup behind a "<".
    markup take_markup() {
        if (take("/")) {
            skip_past(">");  // the name in an end tag is not checked, and may look like the start of a comment
            if (depth_ == 0) return markup::other;
            --depth_;
            return markup::closing;
        }
        if (take("?")) {
            skip_past("?>");
            return markup::other;
        }
        if (take("!")) {
            skip_declaration();
            return markup::other;
        }
        ++nodes_;
        if (take_start_tag()) {
            ++depth_;
            return markup::opening;
        }
        return markup::empty_element;
    }

    void skip_declaration() {
        if (take("--")) return skip_past("-->");
        if (take("[CDATA[")) {
            ++nodes_;
            return skip_past("]]>");
        }
        if (!take("DOCTYPE") || rest_.find_first_of(white_space) != 0) return skip_past(">");
        for (std::size_t brackets = 0; !rest_.empty() && (brackets > 0 || rest_.front() != '>'); skip(1)) {
            if (rest_.front() == '[') ++brackets;
            if (rest_.front() == ']' && brackets > 0) --brackets;
        }
        skip(1);
    }

    /// True when the element has content. Names may hold quotes, so only one that follows "=" opens a value, and each
    /// such value is an attribute.
    bool take_start_tag() {
        skip(rest_.find_first_of(" \t\n\r/>?"));
        for (skip(rest_.find_first_of("=/>")); take("="); skip(rest_.find_first_of("=/>"))) {
            ++nodes_;
            skip(rest_.find_first_not_of(white_space));
            if (take("\""))
                skip_past("\"");
            else if (take("'"))
                skip_past("'");
        }
        if (take(">")) return true;
        take("/>");
        return false;
    }

    const std::string_view text_;
    std::string_view rest_;
    int depth_ = 0;
    std::size_t nodes_ = 0;
};

const xml_node* first_element_from(const xml_node* node, std::string_view name) {
    while (node && (node->type() != rapidxml::node_element || (!name.empty() && xml_name(*node) != name)))
        node = node->next_sibling();
    return node;
}

}  // namespace

xml_document::xml_document(std::string_view text, xml_entities handling) : tree_(new rapidxml::xml_document<char>) {
    text = text.substr(0, text.find('\0'));
    // A text that is refused costs no copy.
    if (!markup_scanner(text).stays_within(xml_depth_limit, xml_node_limit)) return;
    text_ = text;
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

std::string_view first_xml_element(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    return text.substr(0, markup_scanner(text).first_element_end());
}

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
