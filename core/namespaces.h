#pragma once

namespace Processing::QEL {
namespace Config {}
namespace Plugins::Lib {
namespace memory {}
namespace network {}
namespace strings {}
}  // namespace Plugins::Lib
}  // namespace Processing::QEL

// The short names by which the rest of the library refers to core's namespaces.
namespace config = Processing::QEL::Config;
namespace lib = Processing::QEL::Plugins::Lib;
namespace memory = lib::memory;
namespace network = lib::network;
namespace strings = lib::strings;
