/*
 * Keeps either a receiver for the wanted source or a thread that waits for one. `connect` closes
 * what is there, tries the URL natively and then through a plug-in, and failing both starts
 * "qelr:wrap", which looks through the listed sources again after each change. Calls from other
 * threads reach the receiver through `receiver_` and don't take `connect_mutex_`, so they are not
 * held up by a `connect` in progress.
 */
#include "recv/receiver_wrapper.h"

#include "core/text/strings.h"
#include "core/threads/thread.h"
#include "core/url/parser.h"
#include "discovery/plugins/plugin_source.h"
#include "recv/native/receiver.h"
#include "recv/receiver_plugin.h"

namespace qel::reference::recv {
namespace {

/// The name in a "qel-app:" URL when a configured application's begins with it; else empty.
std::string application_name(const config::configuration& configuration, const std::string& url) {
    if (!url.starts_with("qel-app:")) return {};
    const std::string name = lib::URL::parser(url).path();
    for (const config::entry_map& entry : get_entries(configuration, "qel.networks.apps")) {
        const std::string full_name = machine_name(configuration) + " (" + entry.at("name") + ')';
        // The configured name is cut to the length of the one in the URL. With "PC (Cam" in the
        // URL, "PC (Camera)" is cut to 7 characters and matches. An empty path yields an empty
        // name, the same as no match.
        if (strings::equal_ignoring_case(full_name.substr(0, name.size()), name)) return name;
    }
    return {};
}

/// Lets the plug-ins raise a finder's change signal.
class plugin_subscription {
public:
    explicit plugin_subscription(recv_settings& settings) : settings_(settings) {
        settings_.plugin_handler.get_find_interface()->add_changed_callback(&settings_.finder);
    }
    plugin_subscription(const plugin_subscription&) = delete;
    plugin_subscription& operator=(const plugin_subscription&) = delete;
    ~plugin_subscription() {
        settings_.plugin_handler.get_find_interface()->remove_changed_callback(&settings_.finder);
    }

private:
    recv_settings& settings_;
};

}  // namespace

receiver_wrapper::receiver_wrapper(recv_settings& settings, const source_target& source, int failover_depth,
                                   route_hop hop)
    : settings_(settings), failover_depth_(failover_depth), hop_(hop) {
    connect(source);
}

// Connecting to nothing joins the waiting thread, which must not be joinable when its member is
// destroyed, and closes the receiver.
receiver_wrapper::~receiver_wrapper() { connect({}); }

void receiver_wrapper::connect(const source_target& source) {
    const std::scoped_lock lock(connect_mutex_);
    // The thread is stopped before the receiver is closed. In the other order it could install a
    // new receiver just after the old one had gone.
    stop_waiting();
    close_receiver();
    if (source.empty()) return;

    source_name_ = source.name;
    settings_.logger->write(config::log_level::info, "opening receiver to %s @ %s",
                            source.name.empty() ? "(no name)" : source.name.c_str(),
                            source.url.empty() ? "?" : source.url.c_str());
    // The plug-ins' list only decides whether one is tried; the URL used is the caller's.
    if (try_native(source.url) || (!plugin_urls().empty() && try_plugin(source.url))) return;

    // The name must be settled before the thread starts, as the thread reads it without a lock.
    if (source_name_.empty()) source_name_ = application_name(settings_.configuration, source.url);
    wait_thread_ = lib::start_thread("qelr:wrap", [this] { wait_for_source(); });
}

bool receiver_wrapper::try_native(const std::string& url) {
    const std::optional<source_address> address = source_address::parse(url);
    if (!address) return false;
    // Success means that the URL parsed as an address, not that a connection stands.
    install(std::make_unique<receiver>(settings_, source_name_, *address, failover_depth_, hop_), "native");
    return true;
}

bool receiver_wrapper::try_plugin(const std::string& url) {
    if (settings_.options.never_decodes() || url.empty()) return false;
    auto made = std::make_unique<receiver_plugin>(settings_, source_target{source_name_, url});
    if (made->has_failed()) return false;
    install(std::move(made), "plugin");
    return true;
}

void receiver_wrapper::install(std::unique_ptr<abstract_receiver> made, const char* kind) {
    receiver_.install(std::move(made));
    receiver_kind_ = kind;
    log_event("created");
    // The receiver may have connected already, and missed what the host has chosen since.
    announce_choices();
    // Comes last, so that an interrupted capture which asks for the output finds the new
    // receiver's.
    settings_.captures.interrupt_capture();
}

void receiver_wrapper::close_receiver() {
    // Returns once no thread is inside the old receiver. The kind is cleared only after the log
    // line that prints it.
    receiver_.reset();
    if (receiver_kind_) log_event("closed");
    receiver_kind_ = nullptr;
}

void receiver_wrapper::log_event(const char* event) const {
    settings_.logger->write(config::log_level::info, "%s receiver %s to %s", receiver_kind_, event,
                            source_name_.empty() ? "Unknown Name" : source_name_.c_str());
}

std::vector<std::string> receiver_wrapper::plugin_urls() const {
    std::vector<std::string> urls;
    for (const plugins::plugin_source& source : plugins::copy_sources(*settings_.plugin_handler.get_find_interface()))
        if (strings::equal_ignoring_case(source.name, source_name_)) urls.push_back(source.url);
    return urls;
}

// A wrapper that waits has no receiver and so no wrapper below it: the finder's signal has one waiter at most.
void receiver_wrapper::wait_for_source() {
    // Subscribed before the first look at the lists, so that a source a plug-in adds after that
    // look raises the signal.
    const plugin_subscription subscription(settings_);
    // An exception counts as finding nothing, and the thread waits for the next change.
    while (!stop_waiting_ && !lib::guarded([this] { return try_listed_sources(); }))
        settings_.finder.wait_changed(mdns::finder::forever);
}

bool receiver_wrapper::try_listed_sources() {
    for (const mdns::source_record& source : settings_.finder.get_sources())
        if (strings::equal_ignoring_case(source.name, source_name_) && try_native(source.url)) return true;
    // Plug-ins come after all native sources of that name. Several URLs may share the name, and
    // the first that works is kept.
    return std::ranges::any_of(plugin_urls(), [this](const std::string& url) { return try_plugin(url); });
}

void receiver_wrapper::stop_waiting() {
    // A thread that found its source and ended by itself is still joinable, so it is joined here
    // too.
    if (!wait_thread_.joinable()) return;
    // Set before the signal, so that the woken thread sees it and leaves its loop. It is cleared
    // only after the join, for the next thread.
    stop_waiting_ = true;
    settings_.finder.changed();
    wait_thread_.join();
    stop_waiting_ = false;
}

bool receiver_wrapper::has_receiver() const {
    return receiver_.use([](abstract_receiver&) { return true; });
}

std::shared_ptr<receiver_output> receiver_wrapper::output() const {
    // Null without a receiver. The shared pointer keeps the output alive for its holder even if
    // the receiver is closed meanwhile.
    return receiver_.use([](abstract_receiver& current) { return current.output(); });
}

bool receiver_wrapper::is_connected() const {
    return receiver_.use([](abstract_receiver& current) { return current.is_connected(); });
}

bool receiver_wrapper::send_metadata(std::string_view text, std::int64_t timecode) {
    return receiver_.use([&](abstract_receiver& current) { return current.send_metadata(text, timecode); });
}

void receiver_wrapper::announce_choices() {
    receiver_.use([](abstract_receiver& current) { current.announce_choices(); });
}

}  // namespace qel::reference::recv
