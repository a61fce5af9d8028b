/*
 * Keeps a stream running between two hosts and gathers the verdict on it. The constructor records
 * what each process uses when empty and when streaming, and later checks compare with that.
 * `count` moves the tallies of both ends into `total_`, and the waits for frames work by calling
 * it again and again. `expect` notes a failure and goes on, while a stream that stays away throws.
 * `finish` comes last, as it ends both processes before it reads their logs.
 */
#include "bench/streaming/trial.h"

namespace bench {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

/// A receiver that missed the end of its connection learns of it from TCP's keep-alive, after a minute.
constexpr std::chrono::seconds longest_outage{100};

/// Process-wide pools keep the records of as many messages as were ever queued at once.
constexpr double max_heap_growth_mib = 1;

constexpr int max_quic_workers = 4, descriptors_per_quic_worker = 3;

/// What the sender logs when an overload rule drops a frame or closes a connection.
constexpr const char* overload_rules[] = {"buffer dropped on pop", "reached maximum send queue limit"};

}  // namespace

trial::trial(const transport& chosen, video_mode video) : via(chosen), mode(video) {
    // Without this a whole batch of packets crosses the link as one, and is lost or delayed as one.
    for (const test::host* side : {&hosts.a, &hosts.b}) side->shell("ip link set eth0 gso_max_segs 1");
    spawn(sender, hosts.a);
    spawn(receiver, hosts.b);

    // The first stream makes what a process keeps until its end.
    start_sender();
    start_receiver();
    await_frames(1);
    receiver->clear();
    sender->clear();
    // Taken after a first stream has come and gone, so that what a process keeps for good is not
    // held against it later.
    const usage empty_sender = sender->used(), empty_receiver = receiver->used();

    count();
    start_sender();
    start_receiver();
    await_frames(mode.frame_rate / 2);
    sender_before_ = {empty_sender, sender->used()};
    receiver_before_ = {empty_receiver, receiver->used()};
    // The counts of corrupt and reordered frames stay, so damage during the warm-up still fails
    // the trial.
    total_.frames = total_.lost = total_.skipped = 0;
}

void trial::spawn(std::optional<application>& end, const test::host& machine) const {
    end.emplace(machine, mode, test::environment{{"qel.log.enable", "true"}, {"qel.log.dir", log_folder_}});
}

void trial::respawn_sender() {
    // The new process has not been through the warm-up, so the old figures do not fit it. Without
    // them the checks of its usage are left out.
    sender_before_.reset();
    spawn(sender, hosts.a);
}

void trial::respawn_receiver() {
    receiver_before_.reset();
    spawn(receiver, hosts.b);
}

void trial::connect(application& on_host_b) const {
    on_host_b.receive(std::string("HOST-A (") + source_name + ')',
                      R"("networks": {"ips": ")" + test::two_hosts::address_a() + R"("})");
}

void trial::await_frames(int wanted) {
    const std::int64_t before = count().frames;
    if (!test::eventually([&] { return count().frames >= before + wanted; }, longest_outage))
        throw std::runtime_error("the stream did not come");
}

// Waits for half a second's worth of frames without a loss, which is 30 at 1080p60. Any new loss
// starts the count again.
void trial::await_recovery() {
    const steady::time_point start = steady::now();
    steady::time_point last_loss = start;
    tally clean_since = count();
    const auto is_whole = [&] {
        // `count` must run first, as it refreshes `total_`. While no frame at all has come the
        // mark moves along too, so a silent outage lasts until its end.
        if (count().lost != clean_since.lost || total_.frames == clean_since.frames) {
            clean_since = total_;
            last_loss = steady::now();
        }
        return total_.frames >= clean_since.frames + mode.frame_rate / 2;
    };
    if (!test::eventually(is_whole, longest_outage)) throw std::runtime_error("the stream did not come back");
    // The time runs to the last loss seen and leaves out the clean frames that proved the
    // recovery.
    remark("whole again after " + std::to_string((last_loss - start) / 1ms) + " ms");
}

const tally& trial::count() {
    // Taking a tally empties it at the end it came from, so nothing is added twice.
    total_ += sender->take_tally();
    total_ += receiver->take_tally();
    return total_;
}

void trial::expect(bool holds, const std::string& otherwise) {
    if (holds) return;
    passed_ = false;
    remark("**" + otherwise + "**");
}

void trial::expect_streaming_as_before() {
    if (sender_before_) expect_back_at(sender_before_->streaming, *sender, "streaming sender");
    if (receiver_before_) expect_back_at(receiver_before_->streaming, *receiver, "streaming receiver");
}

void trial::finish() {
    // Both ends are cleared before the last count, so that it covers the whole stream.
    receiver->clear();
    sender->clear();
    count();
    expect(total_.corrupt == 0, std::to_string(total_.corrupt) + " corrupt");
    expect(total_.reordered == 0, std::to_string(total_.reordered) + " out of order");

    const auto end_process = [this](application& end, const std::optional<baseline>& before, const std::string& who) {
        if (before) {
            // This waits until threads and descriptors have gone, and the heap is read only after
            // that. Both need the process alive, so they come before the wait for its exit.
            expect_back_at(before->empty, end, who);
            const double growth = end.used().heap_mib - before->empty.heap_mib;
            expect(growth <= max_heap_growth_mib, who + " kept " + std::to_string(growth) + " MiB");
        }
        expect(end.process().wait() == 0, who + " did not exit cleanly");
    };
    end_process(*sender, sender_before_, "sender");
    end_process(*receiver, receiver_before_, "receiver");
    // The processes have ended by now, so their logs are complete.
    read_logs();
}

void trial::expect_back_at(const usage& before, application& end, const std::string& who) {
    std::int64_t threads = 0, descriptors = 0;
    const bool is_back = test::eventually([&] {
        const usage now = end.used();
        // The pool of QUIC workers grows to its limit, and stays while any stream uses it.
        const bool is_pool_in_use = before.quic_workers > 0 && now.quic_workers <= max_quic_workers;
        // With 1 worker before and 4 now, 3 threads and 9 descriptors are allowed for. If there
        // was no worker before, or there are more than the limit, nothing is.
        const std::int64_t pooled = is_pool_in_use ? now.quic_workers - before.quic_workers : 0;
        threads = now.threads - before.threads - pooled;
        descriptors = now.descriptors - before.descriptors - pooled * descriptors_per_quic_worker;
        // Having fewer than before is fine. The last reading stays in the outer variables for the
        // message below.
        return threads <= 0 && descriptors <= 0;
    });
    expect(is_back,
           who + " kept " + std::to_string(threads) + " threads and " + std::to_string(descriptors) + " descriptors");
}

int trial::log_lines_with(const std::string& text) const {
    // grep prints 0 but exits with an error when nothing matches, hence the `true`. The text
    // stands in single quotes, so it must not hold one itself.
    return std::stoi(test::shell("cat " + log_folder_ + "* | grep -c '" + text + "' || true"));
}

int trial::overload_rule_lines() const {
    int lines = 0;
    for (const char* rule : overload_rules) lines += log_lines_with(rule);
    return lines;
}

void trial::read_logs() {
    const int connections = log_lines_with("receiving via "),
              as_chosen = log_lines_with("receiving via " + std::string(via.logged_as));
    // If two of three connections took the chosen transport, that is only remarked on; if none
    // did, the trial fails.
    expect(as_chosen != 0, "took another transport");
    if (as_chosen != connections) remark("fell back to another transport");

    // These lines explain lost frames but do not fail the trial by themselves.
    for (const char* rule : overload_rules)
        if (const int times = log_lines_with(rule)) remark(std::to_string(times) + " x \"" + rule + '"');
}

}  // namespace bench
