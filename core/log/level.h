/*
 * Orders the log levels by severity and converts their names to them.
 */
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "core/namespaces.h"

namespace Processing::QEL::Config {

enum class log_level { trace, debug, info, warning, error, critical };

// Must list the names in the order of log_level, because positions here are cast to the enum and
// levels index this array.
inline constexpr std::array log_level_names{"trace", "debug", "info", "warning", "error", "critical"};

// The match is exact, so "warning" gives position 3 but "Warning" gives nothing.
inline std::optional<log_level> parse_log_level(std::string_view name) {
    const auto found = std::find(log_level_names.begin(), log_level_names.end(), name);
    if (found == log_level_names.end()) return std::nullopt;
    return static_cast<log_level>(found - log_level_names.begin());
}

}  // namespace Processing::QEL::Config
