#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "discovery/plugins/plugin_source.h"

namespace Processing::QEL::plugins {

struct plugin_library {
    std::string name;
    /// As given to dlopen.
    std::string path;

    bool operator==(const plugin_library&) const = default;
};

/// The enabled entries of a user's plug-in file, in its order.
struct plugin_file {
    std::vector<plugin_library> libraries;
    std::vector<plugin_source> sources;
};

/// Skips the entries that it cannot use. Empty unless the text is a JSON object with both versions and "Plugins".
plugin_file parse_plugin_file(const std::string& json);

/// Reads the first .qel/qel-plugins.v1.json that is a regular file within the size limit of settings files.
plugin_file read_plugin_file(const std::vector<std::string>& homes);

/// The home directories to look in. The file names code to run, so a process that has more rights than the user who
/// started it trusts only that of its effective user.
std::vector<std::string> plugin_homes(bool has_raised_rights);

}  // namespace Processing::QEL::plugins
