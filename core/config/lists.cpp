#include "core/config/lists.h"

#include <algorithm>

namespace Processing::QEL::Config {

std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while ((start = text.find_first_not_of(" ,", start)) != std::string_view::npos) {
        const bool quoted = text[start] == '"';
        if (quoted) ++start;
        const std::size_t end = std::min(text.find(quoted ? '"' : ',', start), text.size());
        if (end > start) items.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

std::vector<std::string> split_on(std::string_view text, char separator) {
    std::vector<std::string> fields;
    if (text.empty()) return fields;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        fields.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

}  // namespace Processing::QEL::Config
