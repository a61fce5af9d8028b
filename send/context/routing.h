#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "send/context/send_context.h"

/// The object behind a routing handle: a sender whose connection metadata sends its receivers on to another source. Any
/// thread may call it.
struct QELlib_routing_instance_type {
public:
    /// Throws where a sender does.
    QELlib_routing_instance_type(const QELlib_routing_create_t& settings, const config::configuration& configured);

    QELlib_send_instance_t sender() { return &sender_; }

    /// Null routes to nothing.
    void change(const QELlib_source_t* target);

    /// The text is well-formed.
    void add_connection_metadata(const char* text);
    void clear_connection_metadata();

private:
    void send_black_frame();

    QELlib_send_instance_type sender_;
    std::mutex mutex_;
    std::vector<std::string> texts_{1};  // the qel_routing element, then the host's
};
