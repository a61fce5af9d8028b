#pragma once

#include <map>
#include <mutex>

#include "discovery/plugins/plugin_list.h"

namespace Processing::QEL::plugins {

/// Makes a receive instance with the first plug-in that accepts the source, and remembers whose it is.
class recv_aggregate final : public recv_interface {
public:
    explicit recv_aggregate(const plugin_list& loaded) : plugins_(loaded) {}

    /// Destroys the instances that are left.
    ~recv_aggregate();

    /// Leaves the instance null when it fails.
    std::int32_t create(recv_instance** instance, const plugin_recv_settings* settings) override;

    /// Ignores an instance that it does not know.
    void destroy(recv_instance* instance) override;

private:
    bool remember(recv_instance* instance, recv_interface* owner);

    const plugin_list& plugins_;
    std::mutex mutex_;  // guards `owners_`; never held while a plug-in is called
    std::map<recv_instance*, recv_interface*> owners_;
};

}  // namespace Processing::QEL::plugins
