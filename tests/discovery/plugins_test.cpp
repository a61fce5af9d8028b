#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/process.h"
#include "discovery/plugins/plugin_detection.h"
#include "tests/discovery/listing.h"
#include "tests/support/fresh_process.h"
#include "tests/support/plugin.h"
#include "tests/support/sandbox.h"

namespace {

using plugins::plugin_detection;
using plugins::plugin_library;
using plugins::plugin_source;
using plugins::recv_interface;
using plugins::send_interface;
using testing::ElementsAre;
using testing::IsEmpty;

std::string versioned(const std::string& members) {
    return R"({"QEL_MAJOR_VERSION": -3, "QEL_MINOR_VERSION": 99, )" + members + '}';
}

TEST(plugin_file, takes_the_complete_entries_that_are_not_disabled) {
    const plugins::plugin_file file = plugins::parse_plugin_file(versioned(R"(
        "Plugins": {"z": {"dylib": "z.so", "Enabled": "no"}, "off": {"dylib": "x", "Enabled": false}, "n": {"dylib": 1},
                    "text": "x", "a": {"dylib": "a.so"}},
        "Sources": {"1": {"Name": "a", "IP": "b"}, "2": {"Name": "c"}, "3": {"Name": "d", "IP": "e", "Enabled": false}})"));
    EXPECT_THAT(file.libraries, ElementsAre(plugin_library{"z", "z.so"}, plugin_library{"a", "a.so"}));
    EXPECT_THAT(file.sources, ElementsAre(plugin_source{"a", "b"}));

    const std::string sources = R"("Sources": {"1": {"Name": "a", "IP": "b"}})";
    EXPECT_EQ(plugins::parse_plugin_file(versioned(R"("Plugins": 0, )" + sources)).sources.size(), 1U);
    for (const std::string& unused :
         {versioned(sources), R"({"QEL_MAJOR_VERSION": 1.5, "QEL_MINOR_VERSION": 0, "Plugins": {}, )" + sources + '}',
          R"({"QEL_MAJOR_VERSION": 1, "Plugins": {}, )" + sources + '}', std::string("[]"), std::string(200'000, '[')})
        EXPECT_THAT(plugins::parse_plugin_file(unused).sources, IsEmpty()) << unused.substr(0, 80);
}

TEST(plugin_file, is_the_first_one_that_opens) {
    const auto home_with = [](const std::string& json) {
        const std::string home = test::make_temp_dir();
        std::filesystem::create_directory(home + ".qel");
        test::write_file(home + ".qel/qel-plugins.v1.json", json);
        return home;
    };
    const std::string good = home_with(versioned(R"("Plugins": {"a": {"dylib": "a.so"}})"));
    EXPECT_EQ(plugins::read_plugin_file({test::make_temp_dir(), good + "//"}).libraries.size(), 1U);

    const std::string planted = test::make_temp_dir();
    std::filesystem::create_directory(planted + ".qel");
    ASSERT_EQ(::mkfifo((planted + ".qel/qel-plugins.v1.json").c_str(), 0600), 0);
    EXPECT_EQ(plugins::read_plugin_file({planted, good}).libraries.size(), 1U);
    EXPECT_THAT(plugins::read_plugin_file({home_with("{"), good}).libraries, IsEmpty());
}

TEST(plugin_file, of_the_invoking_user_is_not_trusted_with_raised_rights) {
    if (test::ran_in_fresh_process({{"SUDO_UID", "1"}})) return;
    const std::string own = lib::home_directory(::geteuid());
    EXPECT_THAT(plugins::plugin_homes(false), ElementsAre(own, lib::home_directory(1)));
    EXPECT_THAT(plugins::plugin_homes(true), ElementsAre(own));
}

TEST(plugin_handler, the_first_loads_the_plugins_and_the_last_unloads_them) {
    test::installed_plugin plugin;
    plugin.set_sources({{"a", "test://a"}});
    for (const int life : {1, 2}) {
        auto first = std::make_unique<qel_plugin_handler>();
        auto second = std::make_unique<qel_plugin_handler>();
        first.reset();
        EXPECT_TRUE(plugin.is_loaded());
        EXPECT_THAT(plugins::copy_sources(*second->get_find_interface()), ElementsAre(plugin_source{"a", "test://a"}));
        second.reset();
        EXPECT_FALSE(plugin.is_loaded());
        EXPECT_EQ(plugin.load_count, life);
        plugin.set_sources({{"a", "test://a"}});  // would call a listener that was left behind
    }
}

TEST(plugin_detection, leaves_out_libraries_that_fail) {
    const std::string refusing = test::installed_plugin::library_path();
    plugin_detection all({{{"missing", "/no/such.so"}, {"no entry", "libm.so.6"}, {"refusing", refusing}}, {}});
    EXPECT_FALSE(test::installed_plugin::is_loaded());
    for (const char* name : {"missing", "no entry", "refusing", "QEL-ZV-1"})
        EXPECT_TRUE(all.add_plugin(name, std::make_shared<test::fake_plugin>())) << name;

    for (int round = 0; round < 2; ++round) {
        std::uint32_t count = 7;
        EXPECT_EQ(all.get_find_interface()->get_sources(&count), nullptr);
        EXPECT_EQ(count, 0U);
    }
}

TEST(plugin_detection, registers_valid_plugins_under_distinct_names_and_queries_them) {
    struct answering : test::fake_plugin {
        explicit answering(std::int32_t given) : number(given) {}
        std::int32_t is_valid() override { return number; }
        std::uintptr_t query_all(std::uintptr_t request) override { return request / number; }
        const std::int32_t number;
    };
    plugin_detection all({});
    EXPECT_EQ(all.add_plugin("invalid", std::make_shared<answering>(0)), 0);
    EXPECT_EQ(all.add_plugin("ten", std::make_shared<answering>(10)), 10);
    EXPECT_EQ(all.add_plugin("TEN", std::make_shared<answering>(1)), 0);
    EXPECT_EQ(all.add_plugin("two", std::make_shared<answering>(2)), 2);

    EXPECT_EQ(all.query_all(30), 3U);
    EXPECT_EQ(all.query_all(8), 4U);
    EXPECT_EQ(all.query_plugin("TWO", 30), 15U);
    EXPECT_EQ(all.query_plugin("other", 30), 0U);
}

TEST(plugin_sources, of_the_file_hide_those_with_the_same_scheme_and_host) {
    const std::vector<plugin_source> in_file{{"plain", "test://one/x"},
                                             {"encoded", "XPO-BK-KLQXML-G9://dGVzdDovL3R3bw=="},  // test://two
                                             {"no url", "192.168.0.1:5960"}};
    const auto plugin = std::make_shared<test::fake_plugin>();
    plugin_detection all({{}, in_file});
    plugins::find_interface& sources = *all.get_find_interface();
    test::change_counter changes;
    sources.add_changed_callback(&changes);
    all.add_plugin("late", plugin);
    EXPECT_EQ(plugins::copy_sources(sources), in_file);

    plugin->set_sources({{"a", "TEST://ONE:1/y"}, {"b", "test://two"}, {"c", "other://one"}, {"d", "10.0.0.1:1"}});
    EXPECT_EQ(changes.count, 1);
    EXPECT_THAT(plugins::copy_sources(sources),
                ElementsAre(plugin_source{"c", "other://one"}, plugin_source{"d", "10.0.0.1:1"}, in_file[0], in_file[1],
                            in_file[2]));
    sources.remove_changed_callback(&changes);
    plugin->set_sources({});
    EXPECT_EQ(changes.count, 1);
}

struct unused_callbacks final : QEL_recv_callbacks {
    QELlib_video_frame_v2_t* alloc_video(const video_descriptor&, std::uint32_t*, std::int32_t*,
                                         std::uint8_t**) override {
        return nullptr;
    }
    QELlib_audio_frame_v3_t* alloc_audio(const audio_descriptor&, std::uint32_t*, std::int32_t*,
                                         std::uint8_t**) override {
        return nullptr;
    }
    char* alloc_metadata(const metadata_descriptor&, char**) override { return nullptr; }
    void on_video(QELlib_video_frame_v2_t*, bool, const video_descriptor&) override {}
    void on_audio(QELlib_audio_frame_v3_t*, bool, const audio_descriptor&) override {}
    void on_metadata(char*, bool, const metadata_descriptor&) override {}
    void on_connection(bool) override {}
};

recv_interface::recv_instance* receive(plugin_detection& all, const char* url) {
    static unused_callbacks callbacks;
    const plugin_recv_settings settings{"name", url, &callbacks, {1, 0, 0}};
    recv_interface::recv_instance* instance = nullptr;
    const bool created = all.get_recv_interface()->create(&instance, &settings);
    EXPECT_EQ(created, instance != nullptr);
    return instance;
}

TEST(plugin_receivers, are_made_and_destroyed_by_the_plugin_that_accepts) {
    const auto first = std::make_shared<test::fake_plugin>("first"),
               second = std::make_shared<test::fake_plugin>("second");
    {
        plugin_detection all({});
        all.add_plugin("first", first);
        all.add_plugin("second", second);
        EXPECT_EQ(receive(all, "third://a"), nullptr);
        ASSERT_NE(receive(all, "first://a"), nullptr);
        recv_interface::recv_instance* const instance = receive(all, "second://a");
        ASSERT_EQ(instance, &second->wait_for_receiver());

        all.get_recv_interface()->destroy(instance);
        all.get_recv_interface()->destroy(instance);
        EXPECT_TRUE(second->wait_for_receiver().is_destroyed);
        EXPECT_FALSE(first->wait_for_receiver().is_destroyed);
    }
    EXPECT_TRUE(first->wait_for_receiver().is_destroyed);
}

TEST(plugin_receivers, a_handle_that_is_in_use_is_refused) {
    struct one_handle final : recv_interface {
        std::int32_t create(recv_instance** instance, const plugin_recv_settings*) override {
            *instance = handle;
            return true;
        }
        void destroy(recv_instance*) override { ++destroyed; }
        recv_instance* handle = nullptr;
        int destroyed = 0;
    };
    struct clashing : test::fake_plugin {
        plugins::recv_interface* get_recv_interface() override { return &receivers; }
        one_handle receivers;
    };
    const auto first = std::make_shared<test::fake_plugin>();
    const auto second = std::make_shared<clashing>();
    plugin_detection all({});
    all.add_plugin("first", first);
    all.add_plugin("second", second);

    second->receivers.handle = receive(all, "test://a");
    EXPECT_EQ(receive(all, "other://a"), nullptr);
    EXPECT_EQ(second->receivers.destroyed, 1);
    EXPECT_FALSE(first->wait_for_receiver().is_destroyed);
}

/// Holds on to every item until it is told to complete them.
struct holding_sender final : send_interface, send_interface::send_inst_interface {
    std::int32_t create(send_interface::send_inst_interface** instance, const plugin_send_settings* settings) override {
        reports = settings->callbacks;
        *instance = this;
        return exists = settings->value == accepted_value;
    }
    void destroy(send_interface::send_inst_interface*) override { exists = false; }

    void send_by_kind(const void*, QEL_send_async_completion* completion) override { hold('k', completion); }
    void send_gated(const void*, QEL_send_async_completion* completion) override { hold('g', completion); }
    void send_ungated(const void*, QEL_send_async_completion* completion) override { hold('u', completion); }

    void hold(char operation, QEL_send_async_completion* completion) {
        operations += operation;
        held.push_back(completion);
    }

    void complete_all() {
        for (QEL_send_async_completion* completion : std::exchange(held, {})) completion->completed();
    }

    static constexpr std::uintptr_t accepted_value = 42;
    send_data_callbacks_type* reports = nullptr;
    bool exists = false;
    std::string operations;
    std::vector<QEL_send_async_completion*> held;
};

struct sending_plugin : test::fake_plugin {
    explicit sending_plugin(holding_sender& given) : sender(given) {}
    plugins::send_interface* get_send_interface() override { return &sender; }
    holding_sender& sender;
};

class send_fan_out : public testing::Test,
                     public send_interface::send_data_callbacks_type,
                     public QEL_send_async_completion {
protected:
    void SetUp() override {
        all.add_plugin("a", std::make_shared<sending_plugin>(a));
        all.add_plugin("no sender", std::make_shared<test::fake_plugin>());
        all.add_plugin("b", std::make_shared<sending_plugin>(b));
        const plugin_send_settings refused{0, this}, accepted{holding_sender::accepted_value, this};
        ASSERT_FALSE(all.get_send_interface()->create(&instance, &refused));
        ASSERT_EQ(instance, nullptr);
        ASSERT_TRUE(all.get_send_interface()->create(&instance, &accepted));
    }

    void TearDown() override {
        all.get_send_interface()->destroy(instance);
        EXPECT_FALSE(a.exists || b.exists);
    }

    void forward(std::uintptr_t first, std::uintptr_t second) override { heard.push_back({first, second}); }
    void report_pair(std::uint32_t first, std::uint32_t second) override { heard.push_back({first, second}); }
    void report_demand(std::uint32_t first, std::uint32_t second, std::uint32_t third) override {
        heard.push_back({first, second, third});
    }
    void completed() override { ++completions; }

    holding_sender a, b;
    plugin_detection all{{}};
    send_interface::send_inst_interface* instance = nullptr;
    std::vector<std::vector<std::uintptr_t>> heard;
    int completions = 0;
};

TEST_F(send_fan_out, completes_each_item_once_after_the_last_plugin_that_wants_it) {
    const std::uint32_t kind[3][4] = {{9, 9, 9, 0}, {9, 9, 9, 1}, {9, 9, 9, 2}};
    a.reports->report_demand(1, 0, 0);
    b.reports->report_demand(0, 5, 5);
    instance->send_by_kind(kind[2], this);
    EXPECT_EQ(completions, 1);

    instance->send_by_kind(kind[0], this);
    instance->send_gated(nullptr, this);
    instance->send_by_kind(kind[1], this);
    instance->send_ungated(nullptr, this);
    instance->send_ungated(nullptr, nullptr);
    EXPECT_EQ(a.operations, "kuu");
    EXPECT_EQ(b.operations, "gkuu");
    EXPECT_EQ(completions, 1);
    a.complete_all();
    EXPECT_EQ(completions, 2);
    b.complete_all();
    EXPECT_EQ(completions, 5);
}

TEST_F(send_fan_out, tells_the_creator_whether_any_plugin_counts) {
    a.reports->report_demand(3, 0, 0);
    a.reports->report_demand(3, 0, 0);
    b.reports->report_demand(1, 0, 1);
    a.reports->report_demand(0, 0, 0);
    b.reports->report_demand(0, 0, 0);
    a.reports->report_pair(0, 7);
    b.reports->report_pair(0, 0);
    b.reports->forward(8, 9);
    EXPECT_EQ(heard, (decltype(heard){{1, 0, 0}, {1, 0, 1}, {1, 0, 1}, {0, 0, 0}, {0, 1}, {8, 9}}));
}

}  // namespace
