#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/hosts.h"

namespace hostile {

/// Where an emulated process's own address space lies in the emulator's. The emulator keeps its heap, translated code
/// and the state of each thread that the process ever started outside it, none of which the target would hold.
struct address_range {
    std::uint64_t begin = 0, end = 0;
};

/// What the kernel says that a process holds.
struct footprint {
    /// The process's own pages: under an emulator, those inside its address space.
    double resident_mib = 0;
    /// Everything, the emulator's memory included.
    double host_resident_mib = 0;
    std::int64_t threads = 0;

    /// Nothing when the process has gone.
    static std::optional<footprint> of(pid_t process, const std::optional<address_range>& guest = std::nullopt);
};

/// Frames of the good stream since the last look.
struct stream_tally {
    std::int64_t frames = 0;
    std::int64_t lost = 0;  // numbers missing between two captured frames
    /// While it heals after `victim::heal_after`: the numbers missing before it is whole again, and whether it is.
    std::int64_t lost_healing = 0;
    bool is_whole = true;
};

/// How to start the process that an attack is aimed at.
struct victim_build {
    /// The program whose "victim" role is started: this one, or the same program built for the target.
    std::string program;
    std::string emulator;  // empty when it runs natively
    /// The address space that it may take, in bytes, like a 32-bit process; 0 for no limit. An emulated process gives
    /// up the rest of its own at start, as the emulator gives it the whole 4 GiB.
    std::uint64_t address_space = 0;
};

/// A process that uses the library as an application would, under remote control: it sends or receives a stream of
/// numbered pictures, and makes the handles that attackers talk to. Every call waits for the process's answer, and
/// throws when it has died or hangs.
class victim {
public:
    victim(const test::host& machine, const victim_build& build, const test::environment& variables = {});

    /// Starts a sender of numbered pictures at 30 a second, and gives its port.
    std::uint16_t send(const std::string& name, const std::string& config_json = {});

    /// Starts a receiver of the URL that captures every picture and counts those that are missing.
    void receive(const std::string& url, const std::string& config_json = {});

    /// Whether another receiver of the URL that starts now gets a picture within a few seconds.
    bool serves_newcomer(const std::string& url) { return number("newcomer", {url}) == 1; }

    /// A receiver of the URL that nobody captures from, as in a host that only shows video or only listens.
    void hold_receiver(const std::string& url, const std::string& config_json = {}, bool captures_video = false);

    /// Senders that send nothing, as many as asked, which take up room in the machine's list of sources.
    void hold_senders(int count, const std::string& name_prefix, const std::string& groups);

    /// A finder that asks the machines at these addresses for their sources. Gives the number it lists.
    void hold_finder(const std::string& addresses, const std::string& config_json = {}) {
        ask("finder", {addresses, config_json});
    }
    std::int64_t found_sources() { return number("found"); }

    /// How long a new finder takes to list a source whose name holds `name`, in milliseconds; -1 when it does not in
    /// ten seconds.
    std::int64_t time_to_find(const std::string& name, const std::string& addresses, const std::string& config_json) {
        return number("time_to_find", {name, addresses, config_json});
    }

    /// Makes and destroys a sender, which changes the list of sources.
    void change_sources(int times) { ask("change", {std::to_string(times)}); }

    /// Receivers that the first sender counts.
    std::int64_t sender_connections() { return number("connections"); }

    /// Destroys what `hold_*` made.
    void clear() { ask("clear"); }

    stream_tally take_tally();

    /// The number of the newest picture that the first sender has sent.
    std::int64_t newest_sent() { return number("sent"); }

    /// From now on, until the stream is whole again, the pictures missing count as lost while healing. It is whole
    /// again once it has brought half a second of pictures in a row, each sent after picture `number`: pictures that
    /// were held while attackers were there and come late in a burst, faster than an application takes them, prove
    /// nothing.
    void heal_after(std::int64_t number) { ask("heal_after", {std::to_string(number)}); }

    pid_t id() const { return process_.id(); }
    std::optional<footprint> holds() const { return footprint::of(id(), guest_); }
    bool is_alive() const { return holds().has_value(); }
    /// The exit status, or 128 plus the signal.
    int end() { return process_.wait(); }

private:
    std::istringstream ask(const std::string& command, const std::vector<std::string>& arguments = {});
    std::int64_t number(const std::string& command, const std::vector<std::string>& arguments = {});

    /// Where the emulator keeps the process's address space; nothing when it runs natively.
    address_range find_guest();

    test::child_process process_;
    std::optional<address_range> guest_;
};

}  // namespace hostile
