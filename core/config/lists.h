#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/namespaces.h"

namespace Processing::QEL::Config {

/// The items of a list value. Blanks and commas before an item are skipped; an item runs to the next comma, or from a
/// double quote to the next. Empty items are dropped.
std::vector<std::string> split_list(std::string_view text);

/// The fields between separators, empty ones included. An empty text has none.
std::vector<std::string> split_on(std::string_view text, char separator);

}  // namespace Processing::QEL::Config
