#pragma once

#include <memory>

#include "QELlib_plugin.h"

/// A handle on all the plug-ins of the process. The first one loads them and the last one unloads them; a later one
/// reads the plug-in file again. The three interfaces are never null, and any thread may call them.
class qel_plugin_handler final : public QEL_plugin_interface_v2_ex {
public:
    qel_plugin_handler();

    std::int32_t is_valid() override { return all_->is_valid(); }
    recv_interface* get_recv_interface() override { return all_->get_recv_interface(); }
    send_interface* get_send_interface() override { return all_->get_send_interface(); }

    /// Other threads wait from `get_sources` to `release_sources`; `plugins::copy_sources` keeps that short.
    find_interface* get_find_interface() override { return all_->get_find_interface(); }

    std::uintptr_t query_all(std::uintptr_t request) override { return all_->query_all(request); }

    std::int32_t add_plugin(const char* name, std::shared_ptr<QEL_plugin_interface_v2> plugin) override {
        return all_->add_plugin(name, std::move(plugin));
    }

    std::uintptr_t query_plugin(const char* name, std::uintptr_t request) override {
        return all_->query_plugin(name, request);
    }

private:
    std::shared_ptr<QEL_plugin_interface_v2_ex> all_;
};
