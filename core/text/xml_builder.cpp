/*
 * Grows a rapidxml tree node by node and prints it. Names and texts are first copied into the pool
 * of the document that owns the node, so they last as long as the tree. A single child and a whole
 * parsed subtree both go through `add_node`.
 */
#include "core/text/xml_builder.h"

#include <iterator>
#include <rapidxml/rapidxml_print.hpp>

#include "core/text/xml.h"

namespace Processing::QEL::Plugins::Lib {

const char* xml_builder::element::copy(std::string_view text) const {
    // To rapidxml a size of 0 means "measure it".
    return text.empty() ? "" : node_->document()->allocate_string(text.data(), text.size());
}

xml_builder::element xml_builder::element::add_node(rapidxml::node_type type, std::string_view name,
                                                    std::string_view text) {
    // The copies carry no terminator, so their sizes must go along with them.
    xml_node* const child = node_->document()->allocate_node(type, copy(name), copy(text), name.size(), text.size());
    node_->append_node(child);
    return element(child);
}

// The text shows only while the element has no child nodes, because rapidxml prints those instead
// of the value.
xml_builder::element xml_builder::element::add(std::string_view name, std::string_view text) {
    return add_node(rapidxml::node_element, name, text);
}

xml_builder::element& xml_builder::element::set(std::string_view attribute, std::string_view value) {
    node_->append_attribute(
        node_->document()->allocate_attribute(copy(attribute), copy(value), attribute.size(), value.size()));
    return *this;
}

// Recurses once per level. A parsed element can bring its text twice, as its value and as a data
// child, but it is printed once, from the child.
void xml_builder::element::add_copy(const xml_node& parsed) {
    element added = add_node(parsed.type(), xml_name(parsed), xml_value(parsed));
    for (const auto* attribute = parsed.first_attribute(); attribute; attribute = attribute->next_attribute())
        added.set({attribute->name(), attribute->name_size()}, {attribute->value(), attribute->value_size()});
    for (const xml_node* child = parsed.first_node(); child; child = child->next_sibling()) added.add_copy(*child);
}

std::string xml_builder::print(xml_layout layout) const {
    std::string text;
    rapidxml::print(std::back_inserter(text), *tree_, layout == xml_layout::compact ? rapidxml::print_no_indenting : 0);
    return text;
}

}  // namespace Processing::QEL::Plugins::Lib
