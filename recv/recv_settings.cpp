/*
 * Builds the state that a handle's receivers share. Members are made in the order of their
 * declaration, which lets the display name and the logger use the reserved name.
 */
#include "recv/recv_settings.h"

#include "core/process.h"
#include "core/text/strings.h"

namespace qel::reference::recv {
namespace {

const char* name_suffix(std::int32_t bandwidth) {
    if (bandwidth == QELlib_recv_bandwidth_audio_only) return " A";
    return bandwidth == QELlib_recv_bandwidth_metadata_only ? " M" : "";
}

std::string name_with_host(const std::string& name) {
    // Host "STUDIO" and name "Cam" give "STUDIO (Cam)"; if either is empty, so is the result.
    const std::string host = lib::host_name_upper();
    return name.empty() || host.empty() ? "" : host + " (" + name + ')';
}

std::string logger_name(const std::string& name, const void* owner) {
    // Without a name the owner's address stands in, which keeps the loggers of nameless handles
    // that exist together apart.
    return "qelr|" + (name.empty() ? strings::string_format("%p", owner) : name);
}

}  // namespace

recv_settings::recv_settings(const receiver_options& frame_options, std::int32_t bandwidth, const char* name,
                             const char* config_json)
    : options(frame_options),
      configuration(config::configuration::from_json(config_json)),
      unique_name(strings::make_unique_recv_name(configuration, name, name_suffix(bandwidth))),
      display_name(name_with_host(unique_name.name())),
      logger(config::logger::get(logger_name(unique_name.name(), this))),
      choices(bandwidth),
      finder(configuration) {}

}  // namespace qel::reference::recv
