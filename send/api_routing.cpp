#include "QELlib.h"
#include "core/api_guard.h"
#include "core/log/logger.h"
#include "core/text/strings.h"
#include "core/text/xml.h"
#include "send/context/routing.h"

QELlib_routing_instance_t QELlib_routing_create_v2(const QELlib_routing_create_t* settings, const char* config_json) {
    return lib::guarded([&]() -> QELlib_routing_instance_t {
        // The host gets only NULL.
        const std::string name(strings::view_of(settings ? settings->name : nullptr));
        const auto say_why = [&](const char* cause) {
            config::logger::get(settings ? "qels|" + name : "qels")
                ->write(config::log_level::error, "no routing object \"%s\" was created: %s", name.c_str(), cause);
        };
        if (!settings) {
            say_why("it was given no settings");
            return nullptr;
        }
        try {
            return new QELlib_routing_instance_type(*settings, config::configuration::from_json(config_json));
        } catch (const std::exception& failure) {
            say_why(failure.what());
            return nullptr;
        }
    });
}

QELlib_routing_instance_t QELlib_routing_create(const QELlib_routing_create_t* settings) {
    return QELlib_routing_create_v2(settings, nullptr);
}

void QELlib_routing_destroy(QELlib_routing_instance_t routing) { delete routing; }

bool QELlib_routing_change(QELlib_routing_instance_t routing, const QELlib_source_t* target) {
    return routing && lib::guarded([&] {
               routing->change(target);
               return true;
           });
}

bool QELlib_routing_clear(QELlib_routing_instance_t routing) { return QELlib_routing_change(routing, nullptr); }

void QELlib_routing_add_connection_metadata(QELlib_routing_instance_t routing, const QELlib_metadata_frame_t* frame) {
    lib::guarded([&] {
        if (routing && frame && lib::is_well_formed_xml(frame->data)) routing->add_connection_metadata(frame->data);
    });
}

void QELlib_routing_clear_connection_metadata(QELlib_routing_instance_t routing) {
    if (routing) lib::guarded([&] { routing->clear_connection_metadata(); });
}

int QELlib_routing_get_no_connections(QELlib_routing_instance_t routing, uint32_t timeout_ms) {
    return routing ? QELlib_send_get_no_connections(routing->sender(), timeout_ms) : 0;
}

const QELlib_source_t* QELlib_routing_get_source_name(QELlib_routing_instance_t routing) {
    return routing ? QELlib_send_get_source_name(routing->sender()) : nullptr;
}
