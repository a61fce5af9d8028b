#pragma once

#include <string>
#include <vector>

#include "QELlib_plugin.h"
#include "discovery/namespaces.h"

namespace Processing::QEL::plugins {

/// A source that a plug-in or the plug-in file lists.
struct plugin_source {
    std::string name;
    std::string url;

    bool operator==(const plugin_source&) const = default;
};

/// Gets, copies and releases the sources of one plug-in or of all. Those that lack a name or a URL are left out.
std::vector<plugin_source> copy_sources(QEL_plugin_interface_v2::find_interface& provider);

}  // namespace Processing::QEL::plugins
