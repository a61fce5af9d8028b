#include "QELlib.h"
#include "core/api_guard.h"
#include "discovery/find_instance.h"

struct QELlib_find_instance_type : mdns::find_instance {
    using find_instance::find_instance;
};

namespace {

template <class Source>
const Source* hand_out(QELlib_find_instance_t finder, uint32_t* count,
                       const std::vector<Source>& (mdns::find_instance::*list)()) {
    if (count) *count = 0;
    if (!finder) return nullptr;
    return lib::guarded([&] {
        const std::vector<Source>& sources = (finder->*list)();
        if (count) *count = static_cast<uint32_t>(sources.size() - 1);
        return sources.data();
    });
}

}  // namespace

QELlib_find_instance_t QELlib_find_create_v3(const QELlib_find_create_v2_t* settings, const char* config_json) {
    constexpr QELlib_find_create_v2_t defaults{true, nullptr, nullptr};
    return lib::guarded([&] {
        return new QELlib_find_instance_type(config::configuration::from_json(config_json),
                                             settings ? *settings : defaults);
    });
}

QELlib_find_instance_t QELlib_find_create_v2(const QELlib_find_create_v2_t* settings) {
    return QELlib_find_create_v3(settings, nullptr);
}

QELlib_find_instance_t QELlib_find_create2(const QELlib_find_create_v2_t* settings) {
    return QELlib_find_create_v2(settings);
}

QELlib_find_instance_t QELlib_find_create(const QELlib_find_create_t* settings) {
    if (!settings) return QELlib_find_create_v2(nullptr);
    const QELlib_find_create_v2_t newer{settings->include_local_sources, settings->groups, nullptr};
    return QELlib_find_create_v2(&newer);
}

void QELlib_find_destroy(QELlib_find_instance_t finder) { delete finder; }

bool QELlib_find_wait_for_sources(QELlib_find_instance_t finder, uint32_t timeout_ms) {
    return finder && lib::guarded([&] { return finder->wait_for_sources(timeout_ms); });
}

const QELlib_source_t* QELlib_find_get_current_sources(QELlib_find_instance_t finder, uint32_t* count) {
    return hand_out(finder, count, &mdns::find_instance::current_sources);
}

const QELlib_source_v2_t* QELlib_find_get_current_sources_v2(QELlib_find_instance_t finder, uint32_t* count) {
    return hand_out(finder, count, &mdns::find_instance::current_sources_v2);
}

const QELlib_source_t* QELlib_find_get_sources(QELlib_find_instance_t finder, uint32_t* count, uint32_t timeout_ms) {
    if (count) *count = 0;
    if (timeout_ms != 0 && !QELlib_find_wait_for_sources(finder, timeout_ms)) return nullptr;
    return QELlib_find_get_current_sources(finder, count);
}
