// What the QUIC sender costs: the processor time of a sending process, user and system, while it sends the same frames
// at the same rate to quinn_peer and to a library receiver in a process of its own, in one run, and the ratio of the
// two. A receiver at the far end of the loopback interface also decides how much of the kernel's work the sender pays
// for. Not a test: it asserts nothing. Run it under scripts/isolate.
//
//   quic_send_cost [RATE [COUNT [ROUNDS [quinn|library]]]]
//       frames a second (300), frames (600), runs of each kind (1), and only one kind
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/wait.h"
#include "tests/wire/quic/peer_process.h"
#include "wire/quic/transport.h"

namespace {

using namespace std::chrono_literals;
using QEL_quic::make_identifier;

constexpr std::uint32_t stream_number = 27;

struct processor_time {
    double user = 0;
    double system = 0;

    static processor_time now() {
        rusage used{};
        ::getrusage(RUSAGE_SELF, &used);
        const auto seconds = [](const timeval& at) { return static_cast<double>(at.tv_sec) + at.tv_usec / 1e6; };
        return {seconds(used.ru_utime), seconds(used.ru_stime)};
    }

    processor_time operator-(const processor_time& earlier) const {
        return {user - earlier.user, system - earlier.system};
    }
    double total() const { return user + system; }
};

/// A library receiver only counts whole messages: what the sender pays for does not depend on their bytes. quinn_peer
/// checks them.
class counter final : public wire::buffer_destination_t {
public:
    bool begin_message(std::uint32_t) override { return true; }
    std::size_t append_data(wire::byte_range offered) override { return offered.size(); }
    void end_message(bool complete) override { complete_ += complete; }
    std::atomic<std::size_t> complete_ = 0;
};

int receive(std::size_t count) {
    counter sink;
    const auto in = QEL_quic::open_receive({make_identifier(stream_number)}, sink);
    if (!in) return 1;
    std::cout << "port " << in->port() << std::endl;
    (void)test::eventually([&] { return sink.complete_ == count; }, 120s);
    std::cout << "received " << sink.complete_ << std::endl;
    std::cin.get();
    return 0;
}

struct result {
    processor_time used;
    double elapsed_seconds = 0;
    std::size_t succeeded = 0;
    std::size_t failed = 0;
};

result send(test::peer_process& peer, double rate, std::size_t count) {
    result made;
    const processor_time before = processor_time::now();
    const auto started = std::chrono::steady_clock::now();
    auto out = peer.dial(stream_number);
    if (!out) return made;
    std::atomic<std::size_t> succeeded = 0, failed = 0;
    const auto frame_time =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(1 / rate));
    auto due = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count && failed == 0; ++i) {
        std::this_thread::sleep_until(due += frame_time);
        test::send_peer_frame(*out, i, [&](bool ok) { ++(ok ? succeeded : failed); });
    }
    (void)test::eventually([&] { return succeeded + failed == count || failed > 0; }, 120s);
    made.used = processor_time::now() - before;
    made.elapsed_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    out.reset();
    made.succeeded = succeeded;
    made.failed = failed;
    return made;
}

void print(const char* towards, const result& got) {
    std::printf("to %-7s %zu sent %zu failed in %.2f s, processor time %.3f s (user %.3f, system %.3f)\n", towards,
                got.succeeded, got.failed, got.elapsed_seconds, got.used.total(), got.used.user, got.used.system);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> given(argv + 1, argv + argc);
    if (!given.empty() && given[0] == "receive") return receive(std::stoul(given.at(1)));
    const double rate = given.size() > 0 ? std::stod(given[0]) : 300;
    const std::size_t count = given.size() > 1 ? std::stoul(given[1]) : 600;
    const int rounds = given.size() > 2 ? std::stoi(given[2]) : 1;
    const std::string only = given.size() > 3 ? given[3] : "";
    if (std::string_view(QEL_QUINN_PEER).empty()) {
        std::cerr << "this build has no quinn peer\n";
        return 1;
    }
    const std::string id = test::hex(make_identifier(stream_number));
    for (int round = 0; round < rounds; ++round) {
        result to_quinn, to_library;
        if (only != "library") {
            test::peer_process quinn({QEL_QUINN_PEER, "receive", id, std::to_string(count), "frames", "limit=120"});
            print("quinn", to_quinn = send(quinn, rate, count));
            if (const auto stats = quinn.said("stats")) std::printf("  quinn: %s\n", stats->c_str());
        }
        if (only != "quinn") {
            test::peer_process library({"/proc/self/exe", "receive", std::to_string(count)});
            print("library", to_library = send(library, rate, count));
        }
        if (only.empty()) std::printf("ratio %.2f\n", to_quinn.used.total() / to_library.used.total());
    }
    return 0;
}
