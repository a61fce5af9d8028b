#pragma once

#include "discovery/plugins/plugin_list.h"

namespace Processing::QEL::plugins {

/// Makes send instances that stand for one instance in every plug-in. An item goes to each plug-in that has demand for
/// it and is completed when the last is done with it. Of each counter the creator hears 1 or 0: whether any plug-in's
/// is not 0.
class send_fan_out final : public send_interface {
public:
    explicit send_fan_out(const plugin_list& loaded) : plugins_(loaded) {}

    /// Fails, and leaves the instance null, when no plug-in accepts.
    std::int32_t create(send_inst_interface** instance, const plugin_send_settings* settings) override;
    void destroy(send_inst_interface* instance) override;

private:
    const plugin_list& plugins_;
};

}  // namespace Processing::QEL::plugins
