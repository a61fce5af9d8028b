#include "core/color_info.h"

#include <algorithm>
#include <array>
#include <span>

#include "core/text/strings.h"
#include "core/text/xml.h"
#include "core/text/xml_builder.h"

namespace Processing::QEL::Plugins::Lib {
namespace {

using standard = color_info::standard;
using transfer_function = color_info::transfer_function;

constexpr std::string_view element_name = "qel_color_info";

// Indexed by the enumerations' values.
constexpr std::array<std::string_view, 5> standard_names{"", "bt_601", "bt_709", "bt_2020", "bt_2100"};
constexpr std::array<std::string_view, 6> transfer_names{"",        "bt_601",      "bt_709",
                                                         "bt_2020", "bt_2100_hlg", "bt_2100_pq"};

// The numbers in the next three functions are code points of ITU-T H.273.
transfer_function transfer_of_code(int code) {
    switch (code) {
        case 1: return transfer_function::bt_709;
        case 6: return transfer_function::bt_601;
        case 14:
        case 15: return transfer_function::bt_2020;
        case 16: return transfer_function::bt_2100_pq;
        case 18: return transfer_function::bt_2100_hlg;
        default: return transfer_function::none;
    }
}

standard primaries_of_code(int code, const color_info& known) {
    switch (code) {
        case 1: return standard::bt_709;
        case 5:
        case 6: return standard::bt_601;
        case 9:
            if (known.is_hdr()) return standard::bt_2100;
            if (known.transfer == transfer_function::none || known.transfer == transfer_function::bt_2020)
                return standard::bt_2020;
            return standard::none;
        default: return standard::none;
    }
}

standard matrix_of_code(int code, const color_info& known) {
    return code == 10 ? standard::bt_2020 : primaries_of_code(code, known);
}

/// An attribute that holds one of `names` or a code point.
template <class FromCode>
auto read_field(const xml_node& element, std::string_view attribute, std::span<const std::string_view> names,
                FromCode from_code) {
    using field = decltype(from_code(0));
    const std::string_view value = xml_attribute(element, attribute).value_or("");
    if (const auto named = std::ranges::find(names, value); named != names.end())
        return static_cast<field>(named - names.begin());
    return from_code(strings::parse_integer<int>(value).value_or(0));
}

const xml_node* find_element(const xml_node* root, const char* wrapper) {
    if (!root || xml_name(*root) == element_name) return root;
    return wrapper && xml_name(*root) == wrapper ? xml_child(*root, element_name) : nullptr;
}

}  // namespace

bool color_info::parse(const char* text, const char* wrapper) {
    *this = {};
    if (strings::view_of(text).find(element_name) == std::string_view::npos) return false;

    const xml_document document(text, xml_entities::keep);
    const xml_node* element = find_element(document.root(), wrapper);
    if (!element) return false;

    absent = false;
    transfer = read_field(*element, "transfer", transfer_names, transfer_of_code);
    matrix = read_field(*element, "matrix", standard_names, [this](int code) { return matrix_of_code(code, *this); });
    primaries =
        read_field(*element, "primaries", standard_names, [this](int code) { return primaries_of_code(code, *this); });
    return true;
}

bool color_info::is_hdr() const {
    return transfer == transfer_function::bt_2100_hlg || transfer == transfer_function::bt_2100_pq;
}

bool color_info::is_set(bool all) const {
    const int known =
        (primaries != standard::none) + (transfer != transfer_function::none) + (matrix != standard::none);
    return all ? known == 3 : known > 0;
}

std::string color_info::to_xml() const {
    if (!is_set(false)) return {};
    xml_builder builder;
    xml_builder::element element = builder.add(element_name);
    const auto write = [&](std::string_view attribute, const auto& names, auto field) {
        const std::string_view name = names[static_cast<std::size_t>(field)];
        if (!name.empty()) element.set(attribute, name);
    };
    write("primaries", standard_names, primaries);
    write("transfer", transfer_names, transfer);
    write("matrix", standard_names, matrix);
    return builder.print(xml_layout::compact);
}

}  // namespace Processing::QEL::Plugins::Lib
