#pragma once

#include <sstream>

#include "bench/streaming/streams.h"
#include "tests/support/hosts.h"

namespace bench {

/// What a process holds and has used.
struct usage {
    std::int64_t threads = 0;
    std::int64_t descriptors = 0;
    std::int64_t quic_workers = 0;  // among the threads
    double heap_mib = 0;            // allocated and not freed
    double resident_mib = 0;
    double peak_resident_mib = 0;
    double cpu_seconds = 0;
};

/// In milliseconds.
struct latency {
    double median = 0;
    double percentile_99 = 0;
};

/// A process that uses the library as an application would, under remote control. Every call waits until it is done,
/// and throws when the process has died or hangs. A configuration is the members of the JSON object "qel".
class application {
public:
    application(const test::host& machine, video_mode mode, const test::environment& variables = {});

    /// Starts a `live_source`.
    void send(const std::string& name, const std::string& configuration = {});

    /// Where the newest source listens.
    std::string port() { return ask("port").str(); }

    /// Starts a `checking_monitor` of a source's full name or of its URL.
    void receive(const std::string& source, const std::string& configuration = {},
                 std::int32_t color_format = QELlib_recv_color_format_native);

    // Each makes a handle that nobody calls.
    void hold_sender(const std::string& name) { ask("hold_sender", {name}); }
    void hold_receiver(const std::string& url) { ask("hold_receiver", {url}); }
    void hold_finder() { ask("hold_finder"); }

    /// Destroys all that it has made. What they counted is kept.
    void clear() { ask("clear"); }

    /// Of all its streams, since the last call.
    tally take_tally();
    latency take_latency();

    usage used();

    test::child_process& process() { return process_; }

private:
    std::istringstream ask(const std::string& command, const std::vector<std::string>& arguments = {});

    test::child_process process_;
};

}  // namespace bench
