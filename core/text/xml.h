#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <rapidxml/rapidxml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/namespaces.h"

// All XML that the library reads, from the host or from a peer, goes through `xml_document`.
namespace Processing::QEL::Plugins::Lib {

using xml_node = rapidxml::xml_node<char>;

/// The parser recurses once per level, so deeper texts count as not well-formed.
inline constexpr int xml_depth_limit = 256;

/// The most elements, attributes and texts that one tree may hold; a text with more counts as not well-formed. A tree
/// costs some fifty to a hundred bytes a node, so a peer's text of a few bytes a node could otherwise take ten times
/// its size and the time to build it. The longest real texts, lists of some thousand sources, hold a few ten thousand.
inline constexpr std::size_t xml_node_limit = std::size_t{1} << 16;

enum class xml_entities { decode, keep };

/// The parsed form of a copy of a text, which ends at its first NUL. Nodes and views live as long as the document.
class xml_document {
public:
    explicit xml_document(std::string_view text, xml_entities entities = xml_entities::decode);
    xml_document(const xml_document&) = delete;
    xml_document& operator=(const xml_document&) = delete;

    /// Whether the text is well-formed. An empty one is.
    explicit operator bool() const { return well_formed_; }

    /// The first element; null when there is none or the text is not well-formed.
    const xml_node* root() const;

    /// The node whose children are all the top-level elements.
    const xml_node& top() const { return *tree_; }

private:
    std::string text_;
    std::unique_ptr<rapidxml::xml_document<char>> tree_;
    bool well_formed_ = false;
};

inline std::string_view xml_name(const xml_node& node) { return {node.name(), node.name_size()}; }
inline std::string_view xml_value(const xml_node& node) { return {node.value(), node.value_size()}; }

/// The value of the first attribute with exactly that name.
std::optional<std::string_view> xml_attribute(const xml_node& element, std::string_view name);

/// The first child element of that name, or of any when it is empty; null when there is none.
const xml_node* xml_child(const xml_node& parent, std::string_view name = {});

/// The child elements of that name, or of any when it is empty.
std::vector<const xml_node*> xml_children(const xml_node& parent, std::string_view name = {});

/// False for null.
bool is_well_formed_xml(const char* text);

/// The text up to the end of its first element, with what comes before it; all of it when that element does not end.
/// For a reader that looks only at the first element, so that it need not build a tree of the rest.
std::string_view first_xml_element(std::string_view text);

/// Replace the five special characters by their entities, and back.
std::string xml_escape(std::string_view text);
std::string xml_unescape(std::string_view text);

}  // namespace Processing::QEL::Plugins::Lib
