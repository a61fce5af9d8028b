#include "discovery/plugins/plugin_handler.h"

#include "discovery/plugins/plugin_detection.h"

qel_plugin_handler::qel_plugin_handler() : all_(plugins::plugin_detection::p_get()) {}
