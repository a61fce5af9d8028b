#include "discovery/plugins/send_fan_out.h"

#include <array>
#include <cstring>

#include "core/api_guard.h"
#include "core/memory/allocator.h"
#include "core/singleton.h"

namespace Processing::QEL::plugins {
namespace {

using send_instance = send_interface::send_inst_interface;
using send_callbacks = send_interface::send_data_callbacks_type;

/// Completes an item to its creator when every child has completed it, and then frees itself.
class async_completion_count final : public QEL_send_async_completion {
public:
    static async_completion_count* make(std::size_t children, QEL_send_async_completion* creator) {
        return new (pool().allocate(sizeof(async_completion_count))) async_completion_count(children, creator);
    }

    void completed() override {
        if (--remaining_ != 0) return;
        if (creator_) creator_->completed();
        pool().deallocate(this);
    }

private:
    async_completion_count(std::size_t children, QEL_send_async_completion* creator)
        : remaining_(children), creator_(creator) {}

    static memory::allocator& pool() {
        static lib::never_destroyed<memory::allocator> instance;
        return *instance;
    }

    std::atomic<std::size_t> remaining_;
    QEL_send_async_completion* const creator_;
};

template <std::size_t Size>
using counters = std::array<std::uint32_t, Size>;

/// What the children of one instance report into.
struct report_sums {
    explicit report_sums(send_callbacks& callbacks) : creator(callbacks) {}

    send_callbacks& creator;
    std::mutex mutex;  // guards the sums; held while the creator is told, so that it hears of changes in their order
    counters<3> demand{};
    counters<2> pair{};
};

/// One plug-in's instance, and the counters that it reported last.
class send_child_instance final : public send_callbacks, public send_instance {
public:
    send_child_instance(send_interface& plugin, std::uintptr_t value, report_sums& sums)
        : plugin_(plugin), sums_(sums) {
        const plugin_send_settings settings{value, this};
        if (!plugin_.create(&instance_, &settings)) instance_ = nullptr;
    }

    ~send_child_instance() {
        if (instance_) plugin_.destroy(instance_);
    }

    bool was_accepted() const { return instance_ != nullptr; }

    void send_by_kind(const void* item, QEL_send_async_completion* completion) override {
        counters<4> words;
        std::memcpy(words.data(), item, sizeof words);
        const std::uint32_t kind = words.back();
        if (kind > 1 || demand_[kind] == 0) return completion->completed();
        instance_->send_by_kind(item, completion);
    }

    void send_gated(const void* item, QEL_send_async_completion* completion) override {
        if (demand_.back() == 0) return completion->completed();
        instance_->send_gated(item, completion);
    }

    void send_ungated(const void* item, QEL_send_async_completion* completion) override {
        instance_->send_ungated(item, completion);
    }

    void forward(std::uintptr_t first, std::uintptr_t second) override { sums_.creator.forward(first, second); }

    void report_pair(std::uint32_t first, std::uint32_t second) override {
        const std::scoped_lock lock(sums_.mutex);
        if (update(pair_, {first, second}, sums_.pair))
            sums_.creator.report_pair(sums_.pair[0] != 0, sums_.pair[1] != 0);
    }

    void report_demand(std::uint32_t first, std::uint32_t second, std::uint32_t third) override {
        const std::scoped_lock lock(sums_.mutex);
        if (update(demand_, {first, second, third}, sums_.demand))
            sums_.creator.report_demand(sums_.demand[0] != 0, sums_.demand[1] != 0, sums_.demand[2] != 0);
    }

private:
    /// False when nothing changed.
    template <std::size_t Size>
    static bool update(std::array<std::atomic<std::uint32_t>, Size>& own, const counters<Size>& reported,
                       counters<Size>& sums) {
        const counters<Size> before = sums;
        for (std::size_t i = 0; i < Size; ++i) sums[i] += reported[i] - own[i].exchange(reported[i]);
        return sums != before;
    }

    send_interface& plugin_;
    report_sums& sums_;
    send_instance* instance_ = nullptr;
    std::array<std::atomic<std::uint32_t>, 3> demand_{};
    std::array<std::atomic<std::uint32_t>, 2> pair_{};
};

/// The creator's instance. Its children never change once it is made, so sending needs no lock.
class send_parent_instance final : public send_instance {
public:
    send_parent_instance(const plugin_list& loaded, const plugin_send_settings& settings) : sums_(*settings.callbacks) {
        loaded.for_each([&](const plugin_record& plugin) {
            if (plugin.send && !children_.emplace_back(*plugin.send, settings.value, sums_).was_accepted())
                children_.pop_back();
        });
    }

    ~send_parent_instance() {
        while (!children_.empty()) children_.pop_back();
    }

    bool has_children() const { return !children_.empty(); }

    void send_by_kind(const void* item, QEL_send_async_completion* completion) override {
        send(&send_instance::send_by_kind, item, completion);
    }

    void send_gated(const void* item, QEL_send_async_completion* completion) override {
        send(&send_instance::send_gated, item, completion);
    }

    void send_ungated(const void* item, QEL_send_async_completion* completion) override {
        send(&send_instance::send_ungated, item, completion);
    }

private:
    void send(decltype(&send_instance::send_gated) operation, const void* item, QEL_send_async_completion* completion) {
        auto* const count = lib::guarded([&] { return async_completion_count::make(children_.size(), completion); });
        if (count)
            for (send_instance& child : children_) (child.*operation)(item, count);
        else if (completion)
            completion->completed();
    }

    report_sums sums_;
    std::list<send_child_instance> children_;
};

}  // namespace

std::int32_t send_fan_out::create(send_inst_interface** instance, const plugin_send_settings* settings) {
    if (!instance) return false;
    *instance = nullptr;
    if (!settings || !settings->callbacks) return false;

    auto parent = lib::guarded([&] { return std::make_unique<send_parent_instance>(plugins_, *settings); });
    if (!parent || !parent->has_children()) return false;
    *instance = parent.release();
    return true;
}

void send_fan_out::destroy(send_inst_interface* instance) { delete static_cast<send_parent_instance*>(instance); }

}  // namespace Processing::QEL::plugins
