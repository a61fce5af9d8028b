#include "bench/streaming/application.h"

#include <malloc.h>

#include <ctime>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <list>
#include <utility>

#include "bench/photograph.h"
#include "tests/support/sandbox.h"

namespace bench {
namespace {

constexpr double kib_per_mib = 1024;

/// Adding the noise takes a while, so it is done once for all processes of the sandbox.
std::string photograph_path(noise amount) {
    return amount == noise::light ? "/run/photograph.uyvy" : "/run/noisier-photograph.uyvy";
}

std::string as_json(const std::string& configuration) { return R"({"qel": {)" + configuration + "}}"; }

double status_mib(const std::string& field) {
    const std::string status = test::read_file("/proc/self/status");
    return std::stod(status.substr(status.find(field) + field.size())) / kib_per_mib;
}

std::ptrdiff_t threads_named(const std::string& name) {
    return std::ranges::count_if(std::filesystem::directory_iterator("/proc/self/task"), [&](const auto& task) {
        return test::read_file(task.path() / "comm") == name + '\n';
    });
}

/// The process's side: it answers each line of its input, a command and quoted arguments, with one line.
class command_server {
public:
    explicit command_server(video_mode mode) : picture_(mode, test::read_file(photograph_path(mode.picture_noise))) {}

    void obey(const std::string& command, const std::vector<std::string>& words) {
        if (command == "send") sources_.emplace_back(words.at(0), as_json(words.at(1)), picture_);
        if (command == "port") print_port();
        if (command == "receive") receive(words.at(0), as_json(words.at(1)), std::stoi(words.at(2)));
        if (command == "hold_sender") held_.push_back(std::make_shared<test::sender>(words.at(0)));
        if (command == "hold_receiver")
            held_.push_back(std::make_shared<test::receiver>(test::receiver_settings{.url = words.at(0)}));
        if (command == "hold_finder") held_.emplace_back(QELlib_find_create_v2(nullptr), QELlib_find_destroy);
        if (command == "clear") clear();
        if (command == "tally") print_tally();
        if (command == "latency") print_latency();
        if (command == "usage") print_usage();
        std::cout << std::endl;
    }

private:
    void receive(const std::string& source, const std::string& config_json, std::int32_t color_format) {
        test::receiver_settings settings{.color_format = color_format, .config_json = config_json};
        (source.ends_with(')') ? settings.source_name : settings.url) = source;
        monitors_.emplace_back(settings, picture_);
    }

    void clear() {
        gather_tallies();
        sources_.clear();
        monitors_.clear();
        held_.clear();
    }

    void gather_tallies() {
        for (live_source& source : sources_) counted_ += source.take_tally();
        for (checking_monitor& monitor : monitors_) counted_ += monitor.take_tally();
    }

    void print_port() const {
        const std::string url = sources_.back().sender().url();
        std::cout << url.substr(url.rfind(':') + 1);
    }

    void print_tally() {
        gather_tallies();
        const tally all = std::exchange(counted_, {});
        std::cout << all.frames << ' ' << all.lost << ' ' << all.corrupt << ' ' << all.reordered << ' ' << all.skipped;
    }

    void print_latency() {
        std::vector<float> all;
        for (checking_monitor& monitor : monitors_) std::ranges::copy(monitor.take_latencies(), back_inserter(all));
        std::ranges::sort(all);
        if (!all.empty()) std::cout << all[all.size() / 2] << ' ' << all[all.size() * 99 / 100];
    }

    static void print_usage() {
        const struct mallinfo2 heap = ::mallinfo2();
        std::cout << test::thread_count() << ' ' << test::descriptor_count() << ' ' << threads_named("qel:quic") << ' '
                  << static_cast<double>(heap.uordblks + heap.hblkhd) / 1024 / kib_per_mib << ' '
                  << status_mib("VmRSS:") << ' ' << status_mib("VmHWM:") << ' '
                  << static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
    }

    const moving_picture picture_;
    std::list<live_source> sources_;
    std::list<checking_monitor> monitors_;
    std::vector<std::shared_ptr<void>> held_;
    tally counted_;
};

const test::role application_role("application", [](const test::role::arguments& mode) {
    command_server server({std::stoi(mode.at(0)), std::stoi(mode.at(1)), std::stoi(mode.at(2)),
                           static_cast<noise>(std::stoi(mode.at(3)))});
    for (std::string line; std::getline(std::cin, line);) {
        const test::asked_command asked = test::asked_command::read(line);
        server.obey(asked.command, asked.arguments);
    }
    return 0;
});

std::vector<std::string> application_command(video_mode mode) {
    const std::string path = photograph_path(mode.picture_noise);
    if (!std::filesystem::exists(path)) {
        const std::vector<std::uint8_t> uyvy = noisy_photograph(1, mode.picture_noise);
        test::write_file(path, std::string(uyvy.begin(), uyvy.end()));
    }
    return application_role.command({std::to_string(mode.width), std::to_string(mode.height),
                                     std::to_string(mode.frame_rate),
                                     std::to_string(static_cast<int>(mode.picture_noise))});
}

}  // namespace

application::application(const test::host& machine, video_mode mode, const test::environment& variables)
    : process_(machine.spawn(application_command(mode), variables)) {}

void application::send(const std::string& name, const std::string& configuration) {
    ask("send", {name, configuration});
}

void application::receive(const std::string& source, const std::string& configuration, std::int32_t color_format) {
    ask("receive", {source, configuration, std::to_string(color_format)});
}

tally application::take_tally() {
    tally all;
    ask("tally") >> all.frames >> all.lost >> all.corrupt >> all.reordered >> all.skipped;
    return all;
}

latency application::take_latency() {
    latency measured;
    ask("latency") >> measured.median >> measured.percentile_99;
    return measured;
}

usage application::used() {
    usage now;
    ask("usage") >> now.threads >> now.descriptors >> now.quic_workers >> now.heap_mib >> now.resident_mib >>
        now.peak_resident_mib >> now.cpu_seconds;
    return now;
}

std::istringstream application::ask(const std::string& command, const std::vector<std::string>& arguments) {
    const std::optional<std::string> answer = process_.ask(command, arguments);
    if (!answer) throw std::runtime_error("no answer to " + command);
    return std::istringstream(*answer);
}

}  // namespace bench
