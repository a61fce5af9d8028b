#include "discovery/plugins/plugin_list.h"

#include <dlfcn.h>

#include "core/api_guard.h"
#include "core/text/strings.h"

namespace Processing::QEL::plugins {
namespace {

constexpr const char* builtin_name = "QEL-ZV-1";
constexpr const char* builtin_path = "razuvere.so";

void fetch_recv(plugin_record& record) { record.recv = record.object->get_recv_interface(); }
void fetch_send(plugin_record& record) { record.send = record.object->get_send_interface(); }

template <class Action>
void once(std::atomic<bool>& done, std::shared_mutex& mutex, Action action) {
    if (done) return;
    const std::scoped_lock lock(mutex);
    if (done) return;
    action();
    done = true;
}

}  // namespace

void plugin_record::library_closer::operator()(void* handle) const { ::dlclose(handle); }

plugin_list::plugin_list(const std::vector<plugin_library>& libraries) {
    for (const plugin_library& library : libraries) load(library);
    if (!contains(builtin_name)) load({builtin_name, builtin_path});
}

plugin_list::~plugin_list() {
    while (!records_.empty()) records_.pop_front();
}

bool plugin_list::add(std::string_view name, std::shared_ptr<QEL_plugin_interface_v2> object) {
    const std::scoped_lock lock(mutex_);
    if (contains(name)) return false;
    records_.push_back({.name = std::string(name), .object = std::move(object)});
    if (find_fetched_) fetch_find(records_.back());
    if (recv_fetched_) fetch_recv(records_.back());
    if (send_fetched_) fetch_send(records_.back());
    return true;
}

void plugin_list::fetch_find_interfaces(mdns::change_listener& listener) {
    once(find_fetched_, mutex_, [&] {
        listener_ = &listener;
        for (plugin_record& record : records_) fetch_find(record);
    });
}

void plugin_list::fetch_recv_interfaces() {
    once(recv_fetched_, mutex_, [this] { std::ranges::for_each(records_, fetch_recv); });
}

void plugin_list::fetch_send_interfaces() {
    once(send_fetched_, mutex_, [this] { std::ranges::for_each(records_, fetch_send); });
}

void plugin_list::stop_listening() {
    for_each([this](const plugin_record& record) {
        if (record.find) record.find->remove_changed_callback(listener_);
    });
}

void plugin_list::load(const plugin_library& library) {
    plugin_record record{library.name};
    record.library.reset(::dlopen(library.path.c_str(), RTLD_LAZY));
    if (!record.library) return;
    const auto entry = reinterpret_cast<qel_plugin_entry*>(::dlsym(record.library.get(), "qel_plugin_v2"));
    if (entry && lib::guarded([&] { return entry(&record.object); }) && record.object)
        records_.push_back(std::move(record));
}

bool plugin_list::contains(std::string_view name) const {
    return std::ranges::any_of(
        records_, [name](const plugin_record& record) { return strings::equal_ignoring_case(record.name, name); });
}

void plugin_list::fetch_find(plugin_record& record) const {
    record.find = record.object->get_find_interface();
    if (record.find) record.find->add_changed_callback(listener_);
}

}  // namespace Processing::QEL::plugins
