#include "QELlib.h"
#include "core/api_guard.h"
#include "core/text/xml.h"
#include "send/context/routing.h"

QELlib_routing_instance_t QELlib_routing_create_v2(const QELlib_routing_create_t* settings, const char* config_json) {
    if (!settings) return nullptr;
    return lib::guarded(
        [&] { return new QELlib_routing_instance_type(*settings, config::configuration::from_json(config_json)); });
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
