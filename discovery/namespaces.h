#pragma once

#include "core/namespaces.h"

namespace qel::reference::mdns {}
namespace Processing::QEL::plugins {}

// The short names by which the rest of the library refers to discovery's namespaces.
namespace mdns = qel::reference::mdns;
namespace plugins = Processing::QEL::plugins;
