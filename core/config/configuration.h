#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/registry.h"

namespace Processing::QEL::Config {

/// One layer of configured values. A key is looked up in an object's own layer, then in the environment, the
/// configuration file and the defaults. Unknown keys, values of the wrong kind and malformed JSON are ignored silently.
///
/// A layer never changes once it is made, so any thread may read it. An empty one sees the process's settings.
struct configuration {
    /// The layer of one object, from the JSON text given to its create function, which may be null.
    static configuration from_json(const char* json);

    std::map<std::string, setting, std::less<>> values;
};

/// The environment laid over the configuration file. Both are read once, by the first call.
const configuration& config_get();

/// The paths at which the configuration file is looked for, in order. A process that has more rights than the user who
/// started it takes neither that user's file nor a directory from the environment.
std::vector<std::string> config_dirs(bool has_raised_rights);

/// The largest settings file that is read. Those that people write hold a few hundred bytes; a file beyond this is
/// not one of them, and is left alone rather than read into memory whole.
inline constexpr std::size_t settings_file_limit_bytes = std::size_t{1} << 20;

/// The text of a user's settings file; nothing when the path names no regular file or one larger than the limit. It
/// does not wait: a FIFO or a device planted at the path is not read.
std::optional<std::string> read_settings_file(const std::string& path);

/// The setting that answers a key; an empty one for an unknown key. It lives as long as `settings`.
const setting& lookup(const configuration& settings, std::string_view key);

const std::string& get_string(const configuration& settings, std::string_view key);

/// 0 when the value is not a number.
int get_int(const configuration& settings, std::string_view key);

/// True unless the value is exactly "false".
bool get_bool(const configuration& settings, std::string_view key);

const entry_list& get_entries(const configuration& settings, std::string_view key);

/// The built-in default, whatever is configured.
const std::string& get_default_string(std::string_view key);

/// "qel.machinename", else the host name; in upper case and without parentheses.
std::string machine_name(const configuration& settings);

/// For the two keys that enable QUIC, whether the kernel has UDP segmentation; true for any other key.
bool rudp_available(std::string_view key);

}  // namespace Processing::QEL::Config
