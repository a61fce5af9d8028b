#include "tests/support/plugin.h"

std::int32_t qel_plugin_v2(std::shared_ptr<QEL_plugin_interface_v2>* plugin) {
    // The deleter's code lies here, so letting go of the object after unloading the library would crash.
    plugin->reset(qel_test_plugin_loaded(), [](QEL_plugin_interface_v2*) {});
    return *plugin != nullptr;
}
