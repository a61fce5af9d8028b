/*
 * Plays the plug-in side of the library's interface under a test's control. Sources set by the
 * test are announced to the listeners and lent out as an array, and each accepted `create` adds a
 * receiver that the test picks up by index. An installed plug-in also writes the plug-in file and
 * user database that lead to its shared library, then publishes itself for the entry function.
 */
#include "tests/support/plugin.h"

#include <dlfcn.h>
#include <sys/mount.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "tests/support/sandbox.h"
#include "tests/support/wait.h"

namespace test {
namespace {

constexpr const char* user_database = "/etc/passwd";

std::atomic<installed_plugin*> installed = nullptr;

}  // namespace

// Copies the strings and options, so the settings may go once `create` returns; `callbacks` stays
// a reference and must outlive its use.
plugin_receiver::plugin_receiver(const plugin_recv_settings& settings)
    : name(settings.name ? settings.name : ""),
      url(settings.url),
      callbacks(*settings.callbacks),
      options(std::begin(settings.options), std::end(settings.options)) {}

void plugin_receiver::send_metadata(const char* text, std::int64_t) {
    const std::scoped_lock lock(mutex_);
    metadata_.emplace_back(text);
}

std::vector<std::string> plugin_receiver::metadata() const {
    const std::scoped_lock lock(mutex_);
    return metadata_;
}

void fake_plugin::set_sources(std::vector<std::pair<std::string, std::string>> sources) {
    const std::scoped_lock lock(mutex_);
    sources_ = std::move(sources);
    // Runs under the mutex, so a listener whose removal has returned gets no further call. A
    // listener must not call back into the plug-in from `changed`, as the mutex is not recursive.
    for (find_changed_interface* listener : listeners_) listener->changed();
}

plugin_receiver& fake_plugin::wait_for_receiver(std::size_t index) const {
    const auto find = [&] {
        const std::scoped_lock lock(mutex_);
        return index < receivers_.size() ? receivers_[index].get() : nullptr;
    };
    if (!eventually(find)) throw std::runtime_error("the plug-in was not asked to receive");
    // Receivers are not erased, so this second lookup succeeds too. Each has its own allocation,
    // which keeps the reference valid when the vector grows.
    return *find();
}

void fake_plugin::add_changed_callback(find_changed_interface* listener) {
    const std::scoped_lock lock(mutex_);
    listeners_.push_back(listener);
}

void fake_plugin::remove_changed_callback(find_changed_interface* listener) {
    const std::scoped_lock lock(mutex_);
    std::erase(listeners_, listener);
}

const plugin_source_pair* fake_plugin::get_sources(std::uint32_t* count) {
    std::unique_lock lock(mutex_);
    if (count) *count = static_cast<std::uint32_t>(sources_.size());
    if (sources_.empty()) return nullptr;

    array_.clear();
    for (const auto& [name, url] : sources_) array_.push_back({name.c_str(), url.c_str()});
    array_is_out_ = true;
    // Leaves the mutex locked until `release_sources`, so `set_sources` cannot free the strings
    // that the array points to. The empty case above returns unlocked and must not be released.
    lock.release();
    return array_.data();
}

void fake_plugin::release_sources() {
    if (!std::exchange(array_is_out_, false)) std::abort();
    mutex_.unlock();
}

std::int32_t fake_plugin::create(recv_instance** instance, const plugin_recv_settings* settings) {
    if (!std::string_view(settings->url).starts_with(scheme_ + "://")) return false;
    // Called without the mutex and before the receiver is listed, so the callback can come before
    // `wait_for_receiver` finds anything.
    if (connects_at_once) settings->callbacks->on_connection(true);
    const std::scoped_lock lock(mutex_);
    *instance = receivers_.emplace_back(std::make_unique<plugin_receiver>(*settings)).get();
    return true;
}

void fake_plugin::destroy(recv_instance* instance) {
    // Marks the receiver without freeing it, so a test can still inspect it. Destroying it twice
    // aborts.
    if (static_cast<plugin_receiver*>(instance)->is_destroyed.exchange(true)) std::abort();
}

installed_plugin::installed_plugin(std::string_view sources) {
    const std::string home = make_temp_dir();
    std::filesystem::create_directory(home + ".qel");
    write_file(home + ".qel/qel-plugins.v1.json",
               R"({"QEL_MAJOR_VERSION": 1, "QEL_MINOR_VERSION": 0, "Plugins": {"test": {"dylib": ")" + library_path() +
                   R"("}}, "Sources": )" + std::string(sources) + '}');
    write_file(home + "passwd", "root:x:0:0::" + home + ":\n");
    if (::mount((home + "passwd").c_str(), user_database, "none", MS_BIND, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), user_database);
    // Published last, so the entry function gets null until the files are in place.
    installed = this;
}

installed_plugin::~installed_plugin() {
    installed = nullptr;
    ::umount(user_database);
}

std::string installed_plugin::library_path() { return QEL_TEST_PLUGIN; }

bool installed_plugin::is_loaded() {
    // RTLD_NOLOAD gives a handle only if the library is already loaded. That handle counts as a
    // reference, which `dlclose` gives back.
    void* const library = ::dlopen(QEL_TEST_PLUGIN, RTLD_LAZY | RTLD_NOLOAD);
    if (library) ::dlclose(library);
    return library != nullptr;
}

}  // namespace test

QEL_plugin_interface_v2* qel_test_plugin_loaded() {
    test::installed_plugin* const plugin = test::installed;
    if (plugin) ++plugin->load_count;
    return plugin;
}
