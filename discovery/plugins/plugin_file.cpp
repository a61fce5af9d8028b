#include "discovery/plugins/plugin_file.h"

#include <rapidjson/document.h>
#include <unistd.h>

#include <optional>

#include "core/config/configuration.h"
#include "core/process.h"

namespace Processing::QEL::plugins {
namespace {

using json_value = rapidjson::Value;

/// Null when there is no such member, or no object.
const json_value* member(const json_value& object, const char* name) {
    if (!object.IsObject()) return nullptr;
    const auto found = object.FindMember(name);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

std::optional<std::string> text_member(const json_value& object, const char* name) {
    const json_value* value = member(object, name);
    if (!value || !value->IsString()) return std::nullopt;
    return value->GetString();
}

bool has_integer(const json_value& object, const char* name) {
    const json_value* value = member(object, name);
    return value && value->IsInt();
}

template <class Visit>
void for_each_enabled(const json_value* entries, Visit visit) {
    if (!entries || !entries->IsObject()) return;
    for (const auto& [key, entry] : entries->GetObject())
        if (const json_value* enabled = member(entry, "Enabled"); !enabled || !enabled->IsFalse())
            visit(key.GetString(), entry);
}

}  // namespace

plugin_file parse_plugin_file(const std::string& json) {
    rapidjson::Document root;
    if (root.Parse<rapidjson::kParseIterativeFlag>(json.c_str()).HasParseError()) return {};
    if (!has_integer(root, "QEL_MAJOR_VERSION") || !has_integer(root, "QEL_MINOR_VERSION") || !member(root, "Plugins"))
        return {};

    plugin_file file;
    for_each_enabled(member(root, "Plugins"), [&](const char* name, const json_value& entry) {
        if (const auto path = text_member(entry, "dylib")) file.libraries.push_back({name, *path});
    });
    for_each_enabled(member(root, "Sources"), [&](const char*, const json_value& entry) {
        const auto name = text_member(entry, "Name"), url = text_member(entry, "IP");
        if (name && url) file.sources.push_back({*name, *url});
    });
    return file;
}

plugin_file read_plugin_file(const std::vector<std::string>& homes) {
    for (const std::string& home : homes)
        if (const auto json = config::read_settings_file(home.substr(0, home.find_last_not_of('/') + 1) +
                                                         "/.qel/qel-plugins.v1.json"))
            return parse_plugin_file(*json);
    return {};
}

std::vector<std::string> plugin_homes(bool has_raised_rights) {
    if (!has_raised_rights) return lib::home_directories();
    const std::string home = lib::home_directory(::geteuid());
    if (home.empty()) return {};
    return {home};
}

}  // namespace Processing::QEL::plugins
