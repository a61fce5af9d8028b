#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QELlib_plugin.h"

// A plug-in that a test controls. Link qel_test_plugin to use it.
namespace test {

/// What the library has asked a `fake_plugin` to receive. The test delivers frames through `callbacks`.
class plugin_receiver final : public QEL_plugin_interface_v2::recv_interface::recv_instance {
public:
    explicit plugin_receiver(const plugin_recv_settings& settings);

    void send_metadata(const char* text, std::int64_t timecode) override;

    /// Every text that the library has sent to it.
    std::vector<std::string> metadata() const;

    const std::string name;
    const std::string url;
    QEL_recv_callbacks& callbacks;
    const std::vector<std::uint32_t> options;
    std::atomic<bool> is_destroyed = false;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> metadata_;
};

/// Lists the sources that it is given and receives every URL that begins with its scheme. Any thread may call it.
class fake_plugin : public QEL_plugin_interface_v2,
                    QEL_plugin_interface_v2::find_interface,
                    QEL_plugin_interface_v2::recv_interface {
public:
    explicit fake_plugin(std::string scheme = "test") : scheme_(std::move(scheme)) {}
    virtual ~fake_plugin() = default;

    /// Takes names and URLs, and tells the library.
    void set_sources(std::vector<std::pair<std::string, std::string>> sources);

    /// The receiver that was made first, second and so on; it lives as long as the plug-in. Throws when none comes.
    plugin_receiver& wait_for_receiver(std::size_t index = 0) const;

    std::int32_t is_valid() override { return true; }
    QEL_plugin_interface_v2::recv_interface* get_recv_interface() override { return this; }
    QEL_plugin_interface_v2::send_interface* get_send_interface() override { return nullptr; }
    QEL_plugin_interface_v2::find_interface* get_find_interface() override { return this; }
    std::uintptr_t query_all(std::uintptr_t) override { return 0; }

    /// Whether it reports a connection from within `create`.
    std::atomic<bool> connects_at_once = false;

private:
    void add_changed_callback(find_changed_interface* listener) override;
    void remove_changed_callback(find_changed_interface* listener) override;
    const plugin_source_pair* get_sources(std::uint32_t* count) override;
    void release_sources() override;
    std::int32_t create(recv_instance** instance, const plugin_recv_settings* settings) override;
    void destroy(recv_instance* instance) override;

    const std::string scheme_;
    mutable std::mutex mutex_;  // guards everything below
    std::vector<find_changed_interface*> listeners_;
    std::vector<std::pair<std::string, std::string>> sources_;
    std::vector<plugin_source_pair> array_;
    bool array_is_out_ = false;
    std::vector<std::unique_ptr<plugin_receiver>> receivers_;
};

/// A `fake_plugin` that the library loads as it would a real one: the sandbox's user gets a home directory whose
/// plug-in file names a shared library that hands out this object. Make it before the first finder, sender or receiver.
class installed_plugin final : public fake_plugin {
public:
    /// `sources` is the JSON object "Sources" of the file.
    explicit installed_plugin(std::string_view sources = "{}");
    ~installed_plugin() override;

    static std::string library_path();
    static bool is_loaded();

    /// How often the library has called the entry function.
    std::atomic<int> load_count = 0;
};

}  // namespace test

/// For the shared library: counts a load and returns the `installed_plugin`, or null when there is none.
extern "C" QELLIB_API QEL_plugin_interface_v2* qel_test_plugin_loaded();
