#pragma once

#include <chrono>

#include "bench/streaming/application.h"
#include "bench/streaming/transport.h"
#include "tests/support/sandbox.h"

namespace bench {

/// A running stream from host a to host b that a fault is let loose on, and the checks that hold for every fault.
class trial {
public:
    trial(const transport& via, video_mode mode);

    /// These make the handles in the two processes.
    void start_sender() { sender->send(source_name, via.sender_configuration); }
    void start_receiver() { connect(*receiver); }

    /// Replaces a process that was killed. The new one has no handle yet.
    void respawn_sender();
    void respawn_receiver();

    /// Makes any process on host b receive the stream, which it finds by name.
    void connect(application& on_host_b) const;

    /// Waits for so many new frames. Throws when they don't come.
    void await_frames(int count);

    /// Waits for half a second of frames in which none is lost, and notes how long it was until then.
    void await_recovery();

    /// Adds what the two ends have counted since to the total, which it returns.
    const tally& count();

    void expect(bool holds, const std::string& otherwise);

    /// How often the logs so far tell of a frame dropped, or a connection closed, by the sender's overload rules.
    int overload_rule_lines() const;
    void remark(const std::string& text) { remarks_ += (remarks_.empty() ? "" : "; ") + text; }

    /// That the running stream takes no more threads and descriptors than it did before the fault.
    void expect_streaming_as_before();

    /// Checks what was counted and that nothing has leaked, and ends the two processes.
    void finish();

    bool has_passed() const { return passed_; }
    const tally& total() const { return total_; }
    const std::string& remarks() const { return remarks_; }

    const transport& via;
    const video_mode mode;
    const test::two_hosts hosts;
    std::optional<application> sender, receiver;

private:
    static constexpr const char* source_name = "soak";

    /// What a process held before the fault. A process that was replaced has none.
    struct baseline {
        usage empty;
        usage streaming;
    };

    void spawn(std::optional<application>& end, const test::host& machine) const;
    void expect_back_at(const usage& before, application& end, const std::string& who);
    void read_logs();
    int log_lines_with(const std::string& text) const;

    const std::string log_folder_ = test::make_temp_dir();
    std::optional<baseline> sender_before_, receiver_before_;
    tally total_;
    std::string remarks_;
    bool passed_ = true;
};

}  // namespace bench
