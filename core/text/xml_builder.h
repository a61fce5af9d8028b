#pragma once

#include <memory>
#include <rapidxml/rapidxml.hpp>
#include <string>
#include <string_view>

#include "core/namespaces.h"

namespace Processing::QEL::Plugins::Lib {

/// `indented` ends every element with a newline and indents children with tabs.
enum class xml_layout { compact, indented };

/// Builds a document as a tree and prints it, escaping what needs it. All texts are copied.
class xml_builder {
public:
    /// Refers to an element of a builder that is still alive.
    class element {
    public:
        /// Appends a child element with an optional text.
        element add(std::string_view name, std::string_view text = {});

        /// Appends an attribute.
        element& set(std::string_view attribute, std::string_view value);

        /// Appends a copy of a parsed element with all that it holds.
        void add_copy(const rapidxml::xml_node<char>& parsed);

    private:
        friend class xml_builder;
        explicit element(rapidxml::xml_node<char>* node) : node_(node) {}

        const char* copy(std::string_view text) const;
        element add_node(rapidxml::node_type type, std::string_view name, std::string_view text);

        rapidxml::xml_node<char>* node_;
    };

    xml_builder() : tree_(new rapidxml::xml_document<char>) {}

    /// Appends a top-level element.
    element add(std::string_view name, std::string_view text = {}) { return element(tree_.get()).add(name, text); }

    std::string print(xml_layout layout) const;

private:
    std::unique_ptr<rapidxml::xml_document<char>> tree_;
};

}  // namespace Processing::QEL::Plugins::Lib
