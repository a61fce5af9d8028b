/*
 * Gathers sources from several providers into one sorted list, and lets callers wait until it may
 * have changed. The constructor creates the providers and gives them the finder as their listener.
 * They call `changed` from whatever thread they run on, which raises a flag that `wait_changed`
 * consumes. No list is cached: `get_sources` asks each provider anew, adds the configured
 * applications that are not found running, and sorts. The flag is guarded by `mutex_`, while
 * `providers_` is filled in the constructor and left alone until the destructor.
 */
#include "discovery/finder.h"

#include <algorithm>
#include <chrono>

#include "core/memory/give_back.h"
#include "core/network/adapter.h"
#include "core/text/strings.h"
#include "core/url/parser.h"
#include "discovery/dedicated/tdns.h"
#include "discovery/local/discovery_client.h"
#include "discovery/mdns/browser.h"
#include "discovery/plugins/plugin_source.h"

namespace qel::reference::mdns {
namespace {

/// A studio lists tens of sources. A finder that has listed many more, as a stranger's server can make it, has had the
/// allocator take memory that it keeps once the finder is gone, unless it is asked to give it back.
constexpr std::size_t most_sources_kept_by_the_allocator = 256;

/// A longer time-out counts as none, since its deadline could overflow.
constexpr std::chrono::milliseconds longest_timeout = std::chrono::years(100);

// Lists what the plugins find. It registers the finder's listener with them for exactly its own
// lifetime, so the plugin interface has to outlive it.
class plugin_provider final : public source_provider {
public:
    plugin_provider(change_listener& listener, QEL_plugin_interface_v2::find_interface& all_plugins)
        : listener_(listener), plugins_(all_plugins) {
        plugins_.add_changed_callback(&listener_);
    }
    ~plugin_provider() override { plugins_.remove_changed_callback(&listener_); }

    void append_sources(source_list& sources) const override {
        for (const plugins::plugin_source& source : plugins::copy_sources(plugins_))
            sources.push_back({.name = source.name, .url = source.url, .preferred_url = source.url});
    }

private:
    change_listener& listener_;
    QEL_plugin_interface_v2::find_interface& plugins_;
};

auto is_named(std::string_view name) {
    return [name](const source_record& source) { return strings::equal_ignoring_case(source.name, name); };
}

/// Empty for a name that no URL can hold.
std::string application_url(std::string_view name) {
    // The builder reports an unusable name by throwing. That is turned into an empty text, so that
    // one bad name costs one application and not the whole finder.
    try {
        return lib::URL::parser().set_scheme("qel-app").set_path(name).build();
    } catch (const std::exception&) {
        return {};
    }
}

const char* which_sources(const finder_options& options) {
    if (options.list_local) return options.list_remote ? "local and remote" : "local";
    return options.list_remote ? "remote" : "no";
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? "none" : text;
}

std::vector<std::string> texts_of(const std::vector<server_address>& servers) {
    std::vector<std::string> texts;
    for (const server_address& server : servers) texts.push_back(server.text());
    return texts;
}

}  // namespace

finder::finder(const config::configuration& settings, const finder_options& options)
    : log_(config::logger::get("find")) {
    // Needed even when the finder does not filter by group, since applications and plugin sources
    // are admitted by these groups below.
    const group_list groups = recv_groups(settings, options.groups);
    source_scope scope{.list_local = options.list_local,
                       .list_remote = options.list_remote,
                       .local_addresses = network::list_interfaces(true)};
    if (options.filter_by_group) scope.groups = groups;

    const std::vector<server_address> dedicated = dedicated_servers(settings);
    std::vector<server_address> machines;
    if (options.discovery_clients) machines = discovery_client::servers(settings, options.extra_addresses);
    // The temporary strings behind these `c_str()` calls live until the end of the whole
    // statement, so they may be passed on but not kept.
    log_->write(
        config::log_level::info,
        "looking for %s sources in %s by mDNS; discovery servers of machines: %s; dedicated discovery servers: %s",
        which_sources(options), options.filter_by_group ? ("the groups " + joined(groups)).c_str() : "every group",
        joined(texts_of(machines)).c_str(), joined(texts_of(dedicated)).c_str());

    providers_.push_back(std::make_unique<browser>(*this, scope));
    if (options.applications) read_applications(settings, groups);
    providers_.push_back(std::make_unique<tdns>(*this, dedicated, scope));

    // Plugin sources are listed without groups of their own. They count as members of the default
    // group, and a finder that does not receive it leaves them out.
    if (options.plugin_sources && groups_intersect(groups, {std::string(default_group)})) {
        QEL_plugin_interface_v2::find_interface& all_plugins = *plugins_.get_find_interface();
        providers_.push_back(std::make_unique<plugin_provider>(*this, all_plugins));
        // Plugins may have found sources before the callback was registered, and no callback would
        // tell of those. Looking after registering leaves no gap between the two.
        if (!plugins::copy_sources(all_plugins).empty()) changed();
    }
    for (const server_address& server : machines)
        providers_.push_back(std::make_unique<discovery_client>(*this, server, scope));
}

finder::~finder() {
    // Goes first, while the mutex and the condition variable that the providers' callbacks use
    // still exist. It also frees the providers' own lists before the allocator is asked to return
    // memory.
    providers_.clear();
    if (has_listed_many_) memory::give_back_freed_memory();
}

// An explicit text takes precedence over the setting, which is read only when the text is empty.
group_list finder::recv_groups(const config::configuration& settings, std::string_view groups_text) {
    if (groups_text.empty()) groups_text = get_string(settings, "qel.groups.recv");
    return parse_group_list(groups_text, default_group);
}

// Changes are not counted: several before the next wait make one signal. One that comes while
// nobody waits is kept, so the next wait returns at once.
void finder::changed() {
    const std::scoped_lock lock(mutex_);
    changed_ = true;
    signal_.notify_all();
}

bool finder::wait_changed(std::int64_t timeout_ms) {
    const std::chrono::milliseconds timeout(timeout_ms);
    const auto is_raised = [this] { return changed_; };
    std::unique_lock lock(mutex_);
    // Zero or less takes neither branch and only polls the flag. The predicate covers wake-ups
    // without cause and a change raised before the wait began.
    if (timeout > longest_timeout)
        signal_.wait(lock, is_raised);
    else if (timeout_ms > 0)
        signal_.wait_for(lock, timeout, is_raised);
    // Read and lowered under the same lock, so a change is reported to one waiter only. Others
    // woken with it find the flag down and go on waiting until their time is up.
    return std::exchange(changed_, false);
}

source_list finder::get_sources() const {
    source_list sources;
    for (const auto& provider : providers_) provider->append_sources(sources);
    // Has to follow the providers, since it compares the applications with what they have listed.
    append_applications(sources);
    std::ranges::sort(sources, source_less);
    // Remembered for the destructor, and never lowered again: one long list is enough to make it
    // give memory back.
    if (sources.size() > most_sources_kept_by_the_allocator) has_listed_many_ = true;
    return sources;
}

std::optional<source_record> finder::find_source(std::string_view name) const {
    source_list sources = get_sources();
    // The case of ASCII or other letters is left to `equal_ignoring_case`; when several sources
    // match, the first in sorted order is taken.
    const auto found = std::ranges::find_if(sources, is_named(name));
    if (found == sources.end()) return std::nullopt;
    return std::move(*found);
}

void finder::read_applications(const config::configuration& settings, const group_list& groups) {
    // An application sends in the groups of the machine, not in those of this finder's own configuration.
    const group_list send_groups = parse_group_list(get_string(config::config_get(), "qel.groups.send"), default_group);
    // With no group in common, this finder would not see the applications once they run, so it
    // does not list them beforehand either.
    if (!groups_intersect(groups, send_groups)) return;

    for (const config::entry_map& entry : get_entries(settings, "qel.networks.apps")) {
        const auto name = entry.find("name");
        if (name == entry.end()) continue;
        // A machine named STUDIO with an entry named Cam gives "STUDIO (Cam)". The same text is
        // compared with the found sources later, to tell whether the application runs.
        source_record application{.name = machine_name(settings) + " (" + name->second + ')'};
        application.preferred_url = application_url(application.name);
        if (!application.preferred_url.empty()) applications_.push_back(std::move(application));
    }
    // Raises the flag during construction, so that the first wait returns at once instead of
    // sitting out its time for sources that are known already.
    if (!applications_.empty()) changed();
}

void finder::append_applications(source_list& sources) const {
    // An application that runs is already listed, with its real address.
    const std::ptrdiff_t found = std::ssize(sources);
    // Compares only with the first `found` sources, those of the providers, and not with
    // applications added in this loop. The bound is a count and `begin()` is taken anew each time,
    // because `push_back` may move the list and invalidate iterators.
    for (const source_record& application : applications_)
        if (std::none_of(sources.begin(), sources.begin() + found, is_named(application.name)))
            sources.push_back(application);
}

}  // namespace qel::reference::mdns
