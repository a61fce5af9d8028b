#pragma once

#include <string>

#include "core/namespaces.h"

namespace Processing::QEL::Plugins::Lib {

/// A video frame's colour description, as its `qel_color_info` metadata element gives it.
struct color_info {
    /// Colour primaries, or a matrix.
    enum class standard { none, bt_601, bt_709, bt_2020, bt_2100 };
    enum class transfer_function { none, bt_601, bt_709, bt_2020, bt_2100_hlg, bt_2100_pq };

    bool absent = true;
    standard primaries = standard::none;
    transfer_function transfer = transfer_function::none;
    standard matrix = standard::none;

    color_info() = default;
    color_info(const char* text, const char* wrapper) { parse(text, wrapper); }

    /// Reads the element, which is the root of `text` or a child of a root named `wrapper`. Both may be null. False
    /// when there is no such element.
    bool parse(const char* text, const char* wrapper);

    static bool text_is_hdr(const char* text, const char* wrapper) { return color_info(text, wrapper).is_hdr(); }
    bool is_hdr() const;

    /// Whether all, or any, of the three fields are known.
    bool is_set(bool all) const;

    /// The element, or the empty text when no field is known.
    std::string to_xml() const;
};

}  // namespace Processing::QEL::Plugins::Lib
