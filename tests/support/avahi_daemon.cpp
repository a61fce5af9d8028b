#include "tests/support/avahi_daemon.h"

#include <filesystem>
#include <stdexcept>

#include "tests/support/sandbox.h"
#include "tests/support/wait.h"

namespace test {
namespace {

constexpr const char* standard_bus_address = "unix:path=/run/dbus/system_bus_socket";

constexpr const char* bus_configuration = R"(<busconfig>
  <listen>unix:tmpdir=/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>)";

// Each daemon needs a run-time directory of its own, which it gives to the user "avahi". Where the sandbox was made
// without root's rights, root is the only user that can own a file.
constexpr const char* daemon_script = R"(
cd "$0"
printf '[server]\nuse-ipv6=no\n' >avahi.conf
printf 'root:x:0:0::/:\navahi:x:0:0::/:\n' >passwd
printf 'root:x:0:\navahi:x:0:\n' >group
mount --bind passwd /etc/passwd
mount --bind group /etc/group
mkdir -p /run/avahi-daemon
mount -t tmpfs tmpfs /run/avahi-daemon
exec avahi-daemon --file "$PWD/avahi.conf" --no-chroot --no-drop-root --no-rlimits >log 2>&1
)";

}  // namespace

avahi_daemon::avahi_daemon(const host* machine, bus kind)
    : machine_(machine),
      directory_(make_temp_dir()),
      bus_address_(kind == bus::separate ? "unix:path=" + directory_ + "bus" : standard_bus_address),
      bus_(bus_command()) {
    if (!bus_.read_line()) throw std::runtime_error("dbus-daemon did not start");
    start();
}

std::vector<std::string> avahi_daemon::bus_command() const {
    std::filesystem::create_directory("/run/dbus");
    write_file(directory_ + "bus.conf", bus_configuration);
    return {"dbus-daemon", "--config-file=" + directory_ + "bus.conf", "--address=" + bus_address_, "--print-address"};
}

void avahi_daemon::stop() {
    daemon_->signal(SIGTERM);
    daemon_->wait();
}

void avahi_daemon::start() {
    const std::string log = directory_ + "log";
    std::filesystem::remove(log);
    daemon_.reset(new child_process(spawn({"unshare", "--mount", "bash", "-ec", daemon_script, directory_})));
    if (!eventually([&] { return read_file(log).find("Server startup complete") != std::string::npos; }))
        throw std::runtime_error("avahi-daemon did not start:\n" + read_file(log));
}

child_process avahi_daemon::spawn(const std::vector<std::string>& command, environment variables) const {
    variables["DBUS_SYSTEM_BUS_ADDRESS"] = bus_address_;
    return machine_ ? machine_->spawn(command, variables) : child_process(command, variables);
}

child_process avahi_daemon::publish(const std::string& name, int port,
                                    const std::vector<std::string>& txt_items) const {
    std::vector<std::string> command{"avahi-publish", "--no-fail",         "--service", name,
                                     "_qel._tcp",     std::to_string(port)};
    command.insert(command.end(), txt_items.begin(), txt_items.end());
    return spawn(command);
}

std::string avahi_daemon::browse() const {
    child_process browser = spawn({"avahi-browse", "--parsable", "--resolve", "--terminate", "_qel._tcp"});
    std::string resolved;
    while (const auto line = browser.read_line())
        if (line->starts_with('=')) resolved += *line + '\n';
    return resolved;
}

}  // namespace test

// libdbus takes a connection's lock under its global one while it makes the connection, and the two the other way round
// when it closes it. One connection is never in both states, so this is no deadlock.
extern "C" [[gnu::visibility("default")]] const char* __tsan_default_suppressions() { return "deadlock:libdbus-1.so"; }
