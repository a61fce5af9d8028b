#include "bench/hostile/finder_attacks.h"

#include <unistd.h>

#include <sstream>
#include <thread>

#include "bench/hostile/peers.h"
#include "tests/support/sandbox.h"

namespace hostile {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

/// How long a finder made while the attacker is there may take to list the good sender.
constexpr std::chrono::seconds finding_limit{2};

/// The attackers' addresses: the dedicated server's beside the good sender on host a, and the machine's list beside the
/// victim on host b, where the good sender's own discovery server does not hold the port.
constexpr const char* dedicated_server_address = "10.77.0.5";
constexpr const char* list_server_address = "10.77.0.6";

std::chrono::seconds attack_time(const arena& field) { return field.size.is_short ? 3s : 15s; }

/// The CPU time that a process has used.
std::chrono::milliseconds cpu_time(pid_t process) {
    std::istringstream stat(test::read_file("/proc/" + std::to_string(process) + "/stat"));
    std::string field;
    // The command's name in parentheses may hold spaces; the fields after it are plain.
    std::getline(stat, field, ')');
    long long user = 0, system = 0;
    for (int index = 3; index <= 15 && stat >> field; ++index) {
        if (index == 14) user = std::stoll(field);
        if (index == 15) system = std::stoll(field);
    }
    return std::chrono::milliseconds((user + system) * 1000 / ::sysconf(_SC_CLK_TCK));
}

/// Tells how much of a core the victim used while the attacker was there.
class cpu_meter {
public:
    explicit cpu_meter(const arena& field) : process_(field.receiving->id()), used_(cpu_time(process_)) {}

    std::string share() const {
        const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - began_);
        return std::to_string((cpu_time(process_) - used_) * 100 / wall) + " % of a core";
    }

private:
    pid_t process_;
    steady::time_point began_ = steady::now();
    std::chrono::milliseconds used_;
};

/// A new finder of the victim's, which asks the attacker too, lists the good sender in time.
void expect_good_sender_found(arena& field, const std::string& config_json) {
    const std::int64_t took = field.receiving->time_to_find("(good)", test::two_hosts::address_a(), config_json);
    field.expect(took >= 0 && took <= std::chrono::milliseconds(finding_limit).count(),
                 "a new finder did not list the good sender within " + std::to_string(finding_limit.count()) + " s");
    if (took >= 0) field.remark("a new finder listed the good sender after " + std::to_string(took) + " ms");
}

/// False when the finder does not take it within a second.
bool write_in_time(const connection& finder, std::string_view text) {
    return finder.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, 1s);
}

/// The address of the i-th source, in a network of its own.
std::string source_address(std::uint32_t index) {
    return "10." + std::to_string(100 + (index >> 16 & 0x7f)) + '.' + std::to_string(index >> 8 & 0xff) + '.' +
           std::to_string(index & 0xff);
}

std::string addition(std::uint32_t index) {
    return "<add_source><source><name>HOST-C (source " + std::to_string(index) + ")</name><metadata/><address>" +
           source_address(index) +
           "</address><port>5961</port><groups><group>public</group></groups></source></add_source>" + '\0';
}

}  // namespace

void add_sources_without_end(arena& field) {
    field.hosts.a.shell(std::string("ip address add ") + dedicated_server_address + "/24 dev eth0");
    std::optional<listening_socket> server =
        field.hosts.a.run([] { return listening_socket(dedicated_server_address, 5959); });
    const std::string config_json =
        std::string(R"({"qel": {"networks": {"discovery": ")") + dedicated_server_address + R"("}}})";
    field.attack_begins();
    const cpu_meter meter(field);
    field.receiving->hold_finder(test::two_hosts::address_a(), config_json);
    std::optional<connection> finder = server->accept();
    if (!finder) throw std::runtime_error("the finder did not ask");

    std::jthread checker([&] {
        // Half way, when the list is as full as the finder lets it be.
        std::this_thread::sleep_for(attack_time(field) / 2);
        const steady::time_point asked = steady::now();
        const std::int64_t listed = field.receiving->found_sources();
        field.remark("the first finder listed " + std::to_string(listed) + " sources in " +
                     std::to_string((steady::now() - asked) / 1ms) + " ms");
        expect_good_sender_found(field, config_json);
    });
    std::uint32_t sent = 0;
    const steady::time_point end = steady::now() + attack_time(field);
    bool closed = false;
    while (steady::now() < end && !closed) {
        std::string batch;
        for (int i = 0; i < 1000; ++i) batch += addition(sent++);
        closed = !finder->drain() || !write_in_time(*finder, batch);
    }
    checker.join();
    if (closed) field.remark("the finder closed the connection");
    field.remark(std::to_string(sent) + " sources added; " + meter.share());
    finder.reset();
    server.reset();
    field.receiving->clear();
    field.attackers_left();
}

void flood_lists(arena& field) {
    field.hosts.b.shell(std::string("ip address add ") + list_server_address + "/24 dev eth0");
    std::optional<listening_socket> server =
        field.hosts.b.run([] { return listening_socket(list_server_address, 5960); });
    const std::string both = test::two_hosts::address_a() + ',' + list_server_address;
    field.attack_begins();
    const cpu_meter meter(field);
    field.receiving->hold_finder(both);
    std::optional<connection> finder = server->accept();
    if (!finder) throw std::runtime_error("the finder did not ask");

    // A machine's most sources, with names long enough that the list is a megabyte.
    constexpr int sources = 1024;
    const std::string padding(960, 'n');
    std::jthread checker([&] {
        std::this_thread::sleep_for(attack_time(field) / 2);
        expect_good_sender_found(field, {});
    });
    int written = 0, late = 0;
    const steady::time_point end = steady::now() + attack_time(field);
    for (steady::time_point next = steady::now(); next < end; next += 10ms) {
        std::string list = "<qel><services>";
        for (int i = 0; i < sources; ++i)
            list += "<service name=\"HOST-C (" + std::to_string(written) + ' ' + std::to_string(i) + ' ' + padding +
                    ")\" port=\"5961\"/>";
        list += "</services></qel>";
        list.push_back('\0');
        if (!write_in_time(*finder, list)) break;
        ++written;
        if (steady::now() > next + 10ms) ++late;
        std::this_thread::sleep_until(next + 10ms);
    }
    checker.join();
    field.remark(std::to_string(written) + " lists of " + std::to_string(sources) + " sources, " +
                 std::to_string(late) + " late; " + meter.share());
    finder.reset();
    server.reset();
    field.receiving->clear();
    field.attackers_left();
}

}  // namespace hostile
