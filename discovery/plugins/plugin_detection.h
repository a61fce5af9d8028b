#pragma once

#include <memory>

#include "discovery/plugins/recv_aggregate.h"
#include "discovery/plugins/send_fan_out.h"
#include "discovery/plugins/source_aggregate.h"

namespace Processing::QEL::plugins {

/// Keeps the plug-ins loaded and stands for all of them as if they were one. The rest of the library reaches it through
/// a `qel_plugin_handler`.
class plugin_detection final : public QEL_plugin_interface_v2_ex {
public:
    /// The process's live one, or a new one from the user's plug-in file.
    static std::shared_ptr<plugin_detection> p_get();

    explicit plugin_detection(const plugin_file& file) : plugins_(file.libraries), sources_(plugins_, file.sources) {}
    ~plugin_detection();

    std::int32_t is_valid() override { return true; }
    recv_interface* get_recv_interface() override;
    send_interface* get_send_interface() override;
    find_interface* get_find_interface() override;
    std::uintptr_t query_all(std::uintptr_t request) override { return query_plugin(nullptr, request); }

    /// The plug-in's sources appear with the next change that any plug-in reports.
    std::int32_t add_plugin(const char* name, std::shared_ptr<QEL_plugin_interface_v2> plugin) override;
    std::uintptr_t query_plugin(const char* name, std::uintptr_t request) override;

private:
    plugin_list plugins_;
    source_aggregate sources_;
    recv_aggregate receivers_{plugins_};
    send_fan_out senders_{plugins_};
};

}  // namespace Processing::QEL::plugins
