#include "core/config/configuration.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <rapidjson/document.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <queue>

#include "core/descriptor.h"
#include "core/process.h"
#include "core/singleton.h"
#include "core/text/strings.h"

namespace Processing::QEL::Config {
namespace {

using json_value = rapidjson::Value;

std::string_view text_of(const json_value& text) { return {text.GetString(), text.GetStringLength()}; }
const char* text_of(bool value) { return value ? "true" : "false"; }

entry_list read_entries(const json_value& array) {
    entry_list entries;
    for (const json_value& element : array.GetArray()) {
        if (!element.IsObject()) continue;
        entry_map entry;
        for (const auto& [name, value] : element.GetObject()) {
            if (name.GetStringLength() == 0 || !(value.IsString() || value.IsBool())) continue;
            entry[strings::to_lower(text_of(name))] = value.IsString() ? text_of(value) : text_of(value.GetBool());
        }
        if (!entry.empty()) entries.push_back(std::move(entry));
    }
    return entries;
}

std::string read_list(const json_value& array) {
    std::string list;
    for (const json_value& element : array.GetArray()) {
        if (!element.IsString() || element.GetStringLength() == 0) continue;
        const std::string_view item = text_of(element);
        const std::string_view quote = item.find(',') == std::string_view::npos ? "" : "\"";
        if (!list.empty()) list += ',';
        list.append(quote).append(item).append(quote);
    }
    return list;
}

setting read_json_value(const json_value& value, const definition& key) {
    if (value.IsBool()) return {setting_type::boolean, text_of(value.GetBool())};
    if (value.IsInt()) return {setting_type::integer, std::to_string(value.GetInt())};
    if (value.IsString() && value.GetStringLength() > 0) return {setting_type::text, std::string(text_of(value))};
    if (!value.IsArray() || value.Empty()) return {};
    if (key.default_value.kind == setting_type::entries) return {setting_type::entries, {}, read_entries(value)};
    if (key.is_list) return {setting_type::text, read_list(value)};
    return {};
}

setting read_variable(std::string_view text, setting_type kind) {
    if (kind == setting_type::integer) {
        if (const auto number = strings::parse_integer<int>(text)) return {kind, std::to_string(*number)};
    } else if (kind == setting_type::boolean) {
        if (text == "true" || text == "false") return {kind, std::string(text)};
    } else if (kind == setting_type::text && !text.empty()) {
        return {kind, std::string(text)};
    }
    return {};
}

void store_if_valid(configuration& layer, const std::string& name, const definition& key, setting configured) {
    if (configured.kind != key.default_value.kind) return;
    if (key.trim) {
        configured.value.erase(configured.value.find_last_not_of(' ') + 1);
        configured.value.erase(0, configured.value.find_first_not_of(' '));
    }
    if (key.validator && !key.validator(configured)) return;
    layer.values[name] = std::move(configured);
}

bool begins_a_key(const std::string& prefix) {
    const auto next = registry().lower_bound(prefix);
    return next != registry().end() && next->first.starts_with(prefix);
}

/// Member names, lower-cased and joined with dots, are the keys. Of two spellings of one key the later one holds, and
/// below one top-level member the more deeply nested one is the later.
void flatten_json_config(const json_value& root, configuration& layer) {
    if (!root.IsObject()) return;
    std::queue<std::pair<std::string, const json_value*>> pending;
    for (const auto& top : root.GetObject()) {
        for (pending.emplace(strings::to_lower(text_of(top.name)), &top.value); !pending.empty(); pending.pop()) {
            const auto& [name, value] = pending.front();
            if (value->IsObject()) {
                const std::string prefix = name.empty() ? name : name + '.';
                if (!begins_a_key(prefix)) continue;
                for (const auto& member : value->GetObject())
                    pending.emplace(prefix + strings::to_lower(text_of(member.name)), &member.value);
            } else if (const auto key = registry().find(name); key != registry().end()) {
                store_if_valid(layer, name, key->second, read_json_value(*value, key->second));
            }
        }
    }
}

void load_config_text(configuration& layer, const char* json) {
    rapidjson::Document document;
    // The iterative parser needs no stack for nesting.
    if (!document.Parse<rapidjson::kParseIterativeFlag>(json).HasParseError()) flatten_json_config(document, layer);
}

/// True when the file could be read, whatever it holds.
bool load_config_file(configuration& layer, const std::string& path) {
    const std::optional<std::string> text = read_settings_file(path);
    if (text) load_config_text(layer, text->c_str());
    return text.has_value();
}

/// The environment is that of the user who started the process, so a process with more rights ignores it.
configuration load_config() {
    configuration global;
    for (const std::string& path : config_dirs(::getauxval(AT_SECURE) != 0))
        if (load_config_file(global, path)) break;
    for (const auto& [name, key] : registry())
        store_if_valid(global, name, key,
                       read_variable(strings::view_of(::secure_getenv(name.c_str())), key.default_value.kind));
    return global;
}

const setting& default_setting(std::string_view key) {
    static const lib::never_destroyed<setting> none;
    const auto known = registry().find(key);
    return known == registry().end() ? *none : known->second.default_value;
}

}  // namespace

configuration configuration::from_json(const char* json) {
    config_get();
    configuration layer;
    if (json) load_config_text(layer, json);
    return layer;
}

const configuration& config_get() {
    static const lib::never_destroyed<configuration> global(load_config());
    return *global;
}

std::vector<std::string> config_dirs(bool has_raised_rights) {
    std::vector<std::string> paths;
    const auto add = [&](std::string directory, const char* below) {
        directory.erase(directory.find_last_not_of('/') + 1);
        paths.push_back(directory + below + "qel-config.v1.json");
    };
    if (has_raised_rights) {
        if (const std::string home = lib::home_directory(::geteuid()); !home.empty()) add(home, "/.qel/");
        return paths;
    }
    if (const char* directory = std::getenv("QEL_CONFIG_DIR"); directory && *directory) add(directory, "/");
    for (const std::string& home : lib::home_directories()) add(home, "/.qel/");
    return paths;
}

std::optional<std::string> read_settings_file(const std::string& path) {
    const lib::descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    if (static_cast<std::uintmax_t>(status.st_size) > settings_file_limit_bytes) return std::nullopt;

    // One byte more than the limit shows a file that grew meanwhile.
    std::string text(settings_file_limit_bytes + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t count = ::read(file.get(), text.data() + filled, text.size() - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled > settings_file_limit_bytes) return std::nullopt;
    text.resize(filled);
    return text;
}

const setting& lookup(const configuration& settings, std::string_view key) {
    for (const configuration* layer : {&settings, &config_get()})
        if (const auto found = layer->values.find(key); found != layer->values.end()) return found->second;
    return default_setting(key);
}

const std::string& get_string(const configuration& settings, std::string_view key) {
    return lookup(settings, key).value;
}

int get_int(const configuration& settings, std::string_view key) {
    return strings::parse_integer<int>(get_string(settings, key)).value_or(0);
}

bool get_bool(const configuration& settings, std::string_view key) { return get_string(settings, key) != "false"; }

const entry_list& get_entries(const configuration& settings, std::string_view key) {
    return lookup(settings, key).entries;
}

const std::string& get_default_string(std::string_view key) { return default_setting(key).value; }

std::string machine_name(const configuration& settings) {
    const std::string& configured = get_string(settings, "qel.machinename");
    std::string name = configured.empty() ? lib::host_name_upper() : strings::to_upper(configured);
    std::erase_if(name, [](char c) { return c == '(' || c == ')'; });
    return name;
}

bool rudp_available(std::string_view key) {
    if (key != "qel.rudp.send.enable" && key != "qel.rudp.recv.enable") return true;
    const lib::descriptor probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    int segment_size = 0;
    socklen_t length = sizeof segment_size;
    return probe && ::getsockopt(probe.get(), IPPROTO_UDP, UDP_SEGMENT, &segment_size, &length) == 0;
}

}  // namespace Processing::QEL::Config
