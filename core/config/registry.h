#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/namespaces.h"

namespace Processing::QEL::Config {

enum class setting_type { boolean, integer, text, entries, none };

/// One object of an entries value: lower-cased member names and their values.
using entry_map = std::map<std::string, std::string, std::less<>>;
using entry_list = std::vector<entry_map>;

/// The value of a key.
struct setting {
    setting_type kind = setting_type::none;
    std::string value{};
    entry_list entries{};
};

/// A key that the library knows. Sources can set no others.
struct definition {
    setting default_value;
    /// Takes a JSON array of texts too.
    bool is_list = false;
    /// Loses leading and trailing blanks.
    bool trim = false;
    /// May rewrite a configured value; false discards it.
    bool (*validator)(setting&) = nullptr;
};

const std::map<std::string, definition, std::less<>>& registry();

}  // namespace Processing::QEL::Config
