#include "bench/hostile/victim.h"

#include <sys/mman.h>

#include <atomic>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "tests/end_to_end/fixtures.h"
#include "tests/support/sandbox.h"

namespace hostile {
namespace {

using namespace std::chrono_literals;

constexpr int picture_width = 320, picture_height = 180;
constexpr std::chrono::duration<double> frame_period{1.0 / 30};

/// As long as a viewer waits for a picture before calling the source down.
constexpr auto newcomer_patience = 10s;

/// Sends numbered pictures in real time from a thread of its own.
class numbered_source {
public:
    numbered_source(const std::string& name, const std::string& config_json) {
        const QELlib_send_create_t settings{name.c_str(), nullptr, true, false};
        handle_ = QELlib_send_create_v2(&settings, config_json.c_str());
        if (!handle_) throw std::runtime_error("no sender");
        thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
    }
    numbered_source(const numbered_source&) = delete;
    numbered_source& operator=(const numbered_source&) = delete;
    ~numbered_source() {
        thread_ = {};
        QELlib_send_destroy(handle_);
    }

    QELlib_send_instance_t handle() const { return handle_; }
    std::int64_t newest() const { return newest_; }

private:
    void run(const std::stop_token& stop) {
        test::numbered_picture picture(0, picture_width, picture_height);
        const auto start = std::chrono::steady_clock::now();
        for (std::int64_t number = 0; !stop.stop_requested(); ++number) {
            // A picture that could not be sent in its time is missing from the stream, as it would be on air.
            number =
                std::max(number, static_cast<std::int64_t>((std::chrono::steady_clock::now() - start) / frame_period));
            picture.record().timecode = number;
            QELlib_send_send_video_v2(handle_, &picture.record());  // paced at the frame rate
            newest_ = number;
        }
    }

    QELlib_send_instance_t handle_;
    std::atomic<std::int64_t> newest_ = -1;
    std::jthread thread_;
};

/// Captures every picture and counts the numbers that it did not see.
class counting_monitor {
public:
    explicit counting_monitor(const test::receiver_settings& settings) : receiver_(settings) {
        thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
    }

    stream_tally take_tally() {
        const std::scoped_lock lock(mutex_);
        stream_tally taken = std::exchange(tally_, {});
        taken.is_whole = !healing_after_;
        return taken;
    }

    void heal_after(std::int64_t number) {
        const std::scoped_lock lock(mutex_);
        healing_after_ = number;
        in_a_row_ = 0;
        tally_.lost_healing += std::exchange(tally_.lost, 0);
    }

private:
    void run(const std::stop_token& stop) {
        std::optional<std::int64_t> last;
        while (!stop.stop_requested()) {
            const auto frame = receiver_.try_video(100ms);
            if (!frame) continue;
            const std::scoped_lock lock(mutex_);
            ++tally_.frames;
            // A sender that was started again begins at 0; that is no loss.
            const std::int64_t missing = last && frame->timecode > *last ? frame->timecode - *last - 1 : 0;
            (healing_after_ ? tally_.lost_healing : tally_.lost) += missing;
            last = frame->timecode;
            if (!healing_after_) continue;
            in_a_row_ = frame->timecode <= *healing_after_ ? 0 : missing == 0 ? in_a_row_ + 1 : 1;
            if (in_a_row_ >= whole_again_frames) healing_after_.reset();
        }
    }

    static constexpr int whole_again_frames = 15;  // half a second

    const test::receiver receiver_;
    std::mutex mutex_;  // guards what follows
    stream_tally tally_;
    std::optional<std::int64_t> healing_after_;
    int in_a_row_ = 0;  // pictures sent after the attackers left, with none missing between them
    std::jthread thread_;
};

/// A receiver whose host captures video at most, and throws it away.
class idle_monitor {
public:
    idle_monitor(const test::receiver_settings& settings, bool captures_video) : receiver_(settings) {
        if (captures_video)
            thread_ = std::jthread([this](const std::stop_token& stop) {
                while (!stop.stop_requested()) receiver_.try_video(100ms);
            });
    }

private:
    const test::receiver receiver_;
    std::jthread thread_;
};

std::uint16_t port_of(const std::string& url) {
    std::uint16_t port = 0;
    const std::string_view digits = std::string_view(url).substr(url.rfind(':') + 1);
    std::from_chars(digits.data(), digits.data() + digits.size(), port);
    return port;
}

std::uint64_t hexadecimal(std::string_view digits) {
    std::uint64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return value;
}

/// A mapping of a file, from a line of /proc/PID/maps: "begin-end permissions offset device inode path".
struct mapping {
    std::uint64_t begin = 0;
    std::string offset;

    /// The first mapping of the file at `path`, at the offset if one is given.
    static std::optional<mapping> find(const std::string& maps_path, const std::string& path,
                                       const std::string& offset = {}) {
        std::ifstream maps(maps_path);
        for (std::string line; std::getline(maps, line);) {
            if (!line.ends_with(' ' + path)) continue;
            std::istringstream fields(line);
            std::string range, permissions;
            mapping found;
            fields >> range >> permissions >> found.offset;
            found.begin = hexadecimal(range.substr(0, range.find('-')));
            if (offset.empty() || found.offset == offset) return found;
        }
        return std::nullopt;
    }
};

/// The process's side: it answers each line of its input, a command and quoted arguments, with one line.
class command_server {
public:
    void obey(const std::string& command, const std::vector<std::string>& words) {
        if (command == "send") send(words.at(0), words.at(1));
        if (command == "receive")
            monitors_.emplace_back(test::receiver_settings{.url = words.at(0), .config_json = words.at(1)});
        if (command == "hold_receiver")
            idle_.emplace_back(test::receiver_settings{.url = words.at(0), .config_json = words.at(1)},
                               words.at(2) == "video");
        if (command == "hold_senders")
            for (int i = std::stoi(words.at(0)); i > 0; --i)
                hold_sender(words.at(1) + std::to_string(held_senders_.size()), words.at(2));
        if (command == "finder") hold_finder(words.at(0), words.at(1));
        if (command == "time_to_find") std::cout << time_to_find(words.at(0), words.at(1), words.at(2));
        if (command == "found") std::cout << found();
        if (command == "change")
            for (int i = std::stoi(words.at(0)); i > 0; --i) test::sender("changing");
        if (command == "connections") std::cout << QELlib_send_get_no_connections(sources_.front().handle(), 0);
        if (command == "newcomer") std::cout << is_served(words.at(0));
        if (command == "clear") clear();
        if (command == "tally") print_tally();
        if (command == "sent") std::cout << (sources_.empty() ? -1 : sources_.front().newest());
        if (command == "heal_after")
            for (counting_monitor& monitor : monitors_) monitor.heal_after(std::stoll(words.at(0)));
        if (command == "where") print_own_mapping();
        std::cout << std::endl;
    }

private:
    void send(const std::string& name, const std::string& config_json) {
        sources_.emplace_back(name, config_json);
        std::cout << port_of(test::local_url(QELlib_send_get_source_name(sources_.back().handle())->name));
    }

    void hold_sender(const std::string& name, const std::string& groups) {
        const QELlib_send_create_t settings{name.c_str(), groups.c_str(), false, false};
        held_senders_.emplace_back(QELlib_send_create(&settings), QELlib_send_destroy);
        if (!held_senders_.back()) throw std::runtime_error("no sender");
    }

    /// Whether a receiver that starts now gets a picture in time.
    static bool is_served(const std::string& url) {
        const test::receiver newcomer(test::receiver_settings{.url = url});
        return newcomer.try_video(newcomer_patience) != nullptr;
    }

    void hold_finder(const std::string& addresses, const std::string& config_json) {
        const QELlib_find_create_v2_t settings{false, nullptr, addresses.c_str()};
        finders_.emplace_back(QELlib_find_create_v3(&settings, config_json.c_str()), QELlib_find_destroy);
    }

    static std::int64_t time_to_find(const std::string& name, const std::string& addresses,
                                     const std::string& config_json) {
        const auto began = std::chrono::steady_clock::now();
        const QELlib_find_create_v2_t settings{false, nullptr, addresses.c_str()};
        const std::unique_ptr<QELlib_find_instance_type, void (*)(QELlib_find_instance_t)> finder(
            QELlib_find_create_v3(&settings, config_json.c_str()), QELlib_find_destroy);
        while (std::chrono::steady_clock::now() - began < std::chrono::seconds(10)) {
            std::uint32_t count = 0;
            const QELlib_source_t* sources = QELlib_find_get_current_sources(finder.get(), &count);
            for (std::uint32_t i = 0; i < count; ++i)
                if (std::string_view(sources[i].name).find(name) != std::string_view::npos)
                    return (std::chrono::steady_clock::now() - began) / std::chrono::milliseconds(1);
            QELlib_find_wait_for_sources(finder.get(), 100);
        }
        return -1;
    }

    std::uint32_t found() const {
        std::uint32_t count = 0;
        for (const auto& finder : finders_) QELlib_find_get_current_sources(finder.get(), &count);
        return count;
    }

    void clear() {
        idle_.clear();
        held_senders_.clear();
        finders_.clear();
    }

    /// Where this program's first mapping begins, at which offset of which file, in this process's own addresses.
    static void print_own_mapping() {
        const std::string program = std::filesystem::read_symlink("/proc/self/exe");
        const std::optional<mapping> first = mapping::find("/proc/self/maps", program);
        if (!first) throw std::runtime_error("no mapping of " + program);
        std::cout << std::hex << first->begin << std::dec << ' ' << first->offset << ' ' << program;
    }

    void print_tally() {
        stream_tally all;
        for (counting_monitor& monitor : monitors_) {
            const stream_tally each = monitor.take_tally();
            all.frames += each.frames;
            all.lost += each.lost;
            all.lost_healing += each.lost_healing;
            all.is_whole = all.is_whole && each.is_whole;
        }
        std::cout << all.frames << ' ' << all.lost << ' ' << all.lost_healing << ' ' << all.is_whole;
    }

    std::list<numbered_source> sources_;
    std::list<counting_monitor> monitors_;
    std::list<idle_monitor> idle_;
    std::vector<std::unique_ptr<QELlib_send_instance_type, void (*)(QELlib_send_instance_t)>> held_senders_;
    std::vector<std::unique_ptr<QELlib_find_instance_type, void (*)(QELlib_find_instance_t)>> finders_;
};

constexpr std::uint64_t address_space_of_32_bits = 1ULL << 32;

/// Leaves this process no more than `limit` bytes of address space, as a 32-bit kernel that keeps the top of it would:
/// an emulator gives a 32-bit process all of its 4 GiB and ignores the process's own limits.
void give_up_address_space_above(std::uint64_t limit) {
    // In pieces, since the emulator may have put something up there already (at the least its page of kernel helpers).
    constexpr std::uint64_t piece = 1 << 20;
    for (std::uint64_t at = limit; at + piece <= address_space_of_32_bits; at += piece) {
        void* const wanted = reinterpret_cast<void*>(static_cast<std::uintptr_t>(at));
        void* const got = mmap(wanted, piece, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (got != MAP_FAILED && got != wanted) munmap(got, piece);
    }
}

const test::role victim_role("victim", [](const test::role::arguments& given) {
    if (!given.empty() && sizeof(void*) == 4) give_up_address_space_above(std::stoull(given.front()));
    command_server server;
    for (std::string line; std::getline(std::cin, line);) {
        const test::asked_command asked = test::asked_command::read(line);
        try {
            server.obey(asked.command, asked.arguments);
        } catch (const std::exception& error) {
            std::cout << "failed: " << error.what() << std::endl;
        }
    }
    return 0;
});

std::vector<std::string> victim_command(const victim_build& build) {
    const bool emulated = !build.emulator.empty();
    std::vector<std::string> command;
    if (build.address_space != 0 && !emulated)
        command = {"prlimit", "--as=" + std::to_string(build.address_space), "--"};
    if (emulated) command.push_back(build.emulator);
    command.push_back(build.program);
    const std::vector<std::string> role = victim_role.command(
        emulated && build.address_space != 0 ? test::role::arguments{std::to_string(build.address_space)}
                                             : test::role::arguments{});
    // The role's own command names this program; keep only what follows it.
    command.insert(command.end(), std::ranges::find(role, std::string("--role")), role.end());
    return command;
}

/// The resident kB of the process's mappings that lie inside the range.
double resident_kib_inside(pid_t process, const address_range& range) {
    std::ifstream smaps("/proc/" + std::to_string(process) + "/smaps");
    double kib = 0;
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        const std::string_view first = std::string_view(line).substr(0, line.find(' '));
        if (!first.ends_with(':')) {
            // A mapping's first line: "begin-end permissions ...".
            const std::size_t dash = first.find('-');
            inside =
                hexadecimal(first.substr(0, dash)) >= range.begin && hexadecimal(first.substr(dash + 1)) <= range.end;
        } else if (first == "Rss:" && inside) {
            kib += std::stod(line.substr(first.size()));
        }
    }
    return kib;
}

}  // namespace

std::optional<footprint> footprint::of(pid_t process, const std::optional<address_range>& guest) {
    const std::string status = test::read_file("/proc/" + std::to_string(process) + "/status");
    const auto field = [&](std::string_view name) -> std::optional<double> {
        const std::size_t at = status.find(name);
        if (at == std::string::npos) return std::nullopt;
        return std::stod(status.substr(at + name.size()));
    };
    const auto resident = field("VmRSS:"), threads = field("Threads:");
    // A zombie has no memory left to report.
    if (!resident || !threads) return std::nullopt;
    footprint now{*resident / 1024, *resident / 1024, static_cast<std::int64_t>(*threads)};
    if (guest) now.resident_mib = resident_kib_inside(process, *guest) / 1024;
    return now;
}

victim::victim(const test::host& machine, const victim_build& build, const test::environment& variables)
    : process_(machine.spawn(victim_command(build), variables)) {
    if (!build.emulator.empty()) guest_ = find_guest();
}

address_range victim::find_guest() {
    // The emulator maps the process's file at the same offset into its own memory: the difference of the two
    // addresses is where the guest's address space begins.
    std::string guest_begin, offset, program;
    std::istringstream where = ask("where");
    where >> guest_begin >> offset;
    std::getline(where >> std::ws, program);
    const std::optional<mapping> seen = mapping::find("/proc/" + std::to_string(id()) + "/maps", program, offset);
    if (!seen) throw std::runtime_error("the emulator does not map " + program);
    const std::uint64_t base = seen->begin - hexadecimal(guest_begin);
    return address_range{base, base + address_space_of_32_bits};
}

std::uint16_t victim::send(const std::string& name, const std::string& config_json) {
    std::uint16_t port = 0;
    ask("send", {name, config_json}) >> port;
    return port;
}

void victim::receive(const std::string& url, const std::string& config_json) { ask("receive", {url, config_json}); }

void victim::hold_receiver(const std::string& url, const std::string& config_json, bool captures_video) {
    ask("hold_receiver", {url, config_json, captures_video ? "video" : "nothing"});
}

void victim::hold_senders(int count, const std::string& name_prefix, const std::string& groups) {
    ask("hold_senders", {std::to_string(count), name_prefix, groups});
}

stream_tally victim::take_tally() {
    stream_tally tally;
    ask("tally") >> tally.frames >> tally.lost >> tally.lost_healing >> tally.is_whole;
    return tally;
}

std::int64_t victim::number(const std::string& command, const std::vector<std::string>& arguments) {
    std::int64_t value = 0;
    ask(command, arguments) >> value;
    return value;
}

std::istringstream victim::ask(const std::string& command, const std::vector<std::string>& arguments) {
    const std::optional<std::string> answer = process_.ask(command, arguments);
    if (!answer) throw std::runtime_error("the victim did not answer " + command);
    if (answer->starts_with("failed: ")) throw std::runtime_error(command + ' ' + answer->substr(8));
    return std::istringstream(*answer);
}

}  // namespace hostile
