#pragma once

#include <atomic>
#include <thread>

#include "recv/abstract_receiver.h"
#include "recv/native/route_hop.h"
#include "recv/recv_settings.h"
#include "recv/replaceable.h"

namespace qel::reference::recv {

/// Finds the receiver that can serve a source, native or plug-in, and passes calls on to it. Where there is none yet,
/// the thread "qelr:wrap" waits for the source's name to appear. A handle has one wrapper, and a native receiver that
/// is sent on to another source has one more. Any thread may call it.
class receiver_wrapper final : public abstract_receiver {
public:
    /// How many routes and failovers a handle follows, one from the other.
    static constexpr int most_redirections = 8;

    /// `hop` is that of a wrapper that serves a route.
    receiver_wrapper(recv_settings& settings, const source_target& source, int failover_depth = most_redirections,
                     route_hop hop = {});
    ~receiver_wrapper() override;

    /// Closes the present receiver. An empty target leaves it at that.
    void connect(const source_target& source);

    bool has_receiver() const;

    std::shared_ptr<receiver_output> output() const override;
    bool is_connected() const override;
    bool send_metadata(std::string_view text, std::int64_t timecode) override;
    void announce_choices() override;

private:
    bool try_native(const std::string& url);
    bool try_plugin(const std::string& url);
    void install(std::unique_ptr<abstract_receiver> made, const char* kind);
    void close_receiver();
    void log_event(const char* event) const;

    /// The URLs under which the plug-ins list the source.
    std::vector<std::string> plugin_urls() const;

    void wait_for_source();
    bool try_listed_sources();
    void stop_waiting();

    recv_settings& settings_;
    const int failover_depth_;
    const route_hop hop_;
    replaceable<abstract_receiver> receiver_;

    /// Serialises `connect`, which has the members below to itself while "qelr:wrap" does not run.
    std::mutex connect_mutex_;
    std::string source_name_;
    const char* receiver_kind_ = nullptr;
    std::atomic<bool> stop_waiting_ = false;
    std::thread wait_thread_;
};

}  // namespace qel::reference::recv
