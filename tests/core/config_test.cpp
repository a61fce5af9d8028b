/*
 * Checks where settings come from, which source wins and what is refused or rewritten on the way
 * in. Tests that depend on the environment or the settings file go through ran_in_fresh_process
 * and return when it yields true, so their checks run only in a process started with the given
 * variables. That matters because the environment is not read anew after its first use. The rest
 * parse JSON directly with from_json.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/config/configuration.h"
#include "core/config/lists.h"
#include "core/process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/sandbox.h"

namespace {

using config::configuration;
using testing::ElementsAre;

// The file name is appended without a separator, so make_temp_dir has to return a path that ends
// in a slash.
std::string directory_with_config(std::string_view json) {
    const std::string directory = test::make_temp_dir();
    test::write_file(directory + "qel-config.v1.json", json);
    return directory;
}

TEST(configuration, object_beats_environment_beats_file_beats_default) {
    // The same key can be nested, dotted or a mix of both, and the case of key names doesn't
    // count: "Log" with "Level" sets qel.log.level.
    const std::string directory = directory_with_config(R"({"QEL": {
        "groups": {"send": "file", "recv": "file"}, "Log": {"Level": "debug"},
        "multicast.send.ttl": 2, "codec.vrq.quality": 50, "tcp.send.enable": false}})");
    // Three of the values are meant to lose to the file: "off" for the log level, "four" for a
    // number and "TRUE" for a switch. "4x" is taken as far as its digits go, giving 4. The doubled
    // slash after the directory must do no harm.
    if (test::ran_in_fresh_process({{"QEL_CONFIG_DIR", directory + "//"},
                                    {"qel.groups.send", "environment"},
                                    {"qel.groups.recv", "environment"},
                                    {"qel.log.level", "off"},
                                    {"qel.multicast.send.ttl", "4x"},
                                    {"qel.codec.vrq.quality", "four"},
                                    {"qel.tcp.send.enable", "TRUE"}}))
        return;

    const auto object = configuration::from_json(R"({"qel.groups.send": "object"})");
    EXPECT_EQ(get_string(object, "qel.groups.send"), "object");
    // The object's own value stays within the object; the shared configuration still answers with
    // the environment's.
    EXPECT_EQ(get_string(config::config_get(), "qel.groups.send"), "environment");
    EXPECT_EQ(get_string(object, "qel.groups.recv"), "environment");
    EXPECT_EQ(get_string(object, "qel.log.level"), "debug");
    EXPECT_EQ(get_int(object, "qel.multicast.send.ttl"), 4);
    EXPECT_EQ(get_int(object, "qel.codec.vrq.quality"), 50);
    EXPECT_FALSE(get_bool(object, "qel.tcp.send.enable"));
    // None of the sources sets this key, so the default answers.
    EXPECT_EQ(get_string(object, "qel.codec.vrq.mode"), "auto");
    EXPECT_EQ(config::get_default_string("qel.log.level"), "info");

    ::setenv("qel.groups.recv", "later", 1);
    // The variable was changed after the first read and the old value remains. A null text counts
    // as an object without settings, so the lower sources show through.
    EXPECT_EQ(get_string(configuration::from_json(nullptr), "qel.groups.recv"), "environment");
}

// The text breaks off after a complete entry. That entry must not be kept either: a file counts as
// a whole or not at all.
TEST(configuration, a_malformed_file_changes_nothing) {
    if (test::ran_in_fresh_process({{"QEL_CONFIG_DIR", directory_with_config(R"({"qel.log.level": "debug",)")}}))
        return;
    EXPECT_TRUE(config::config_get().values.empty());
}

TEST(configuration, reads_only_regular_files_within_the_limit_and_never_waits) {
    // The directory itself is tried too, through the empty name in the list below.
    const std::string directory = test::make_temp_dir();
    // Opening a fifo for reading normally blocks until a writer comes, so a plain open would hang
    // this test.
    ASSERT_EQ(::mkfifo((directory + "fifo").c_str(), 0600), 0);
    test::write_file(directory + "largest", std::string(config::settings_file_limit_bytes, ' '));
    // One byte past the limit is refused, while a file of exactly the limit is read in full.
    test::write_file(directory + "too large", std::string(config::settings_file_limit_bytes + 1, ' '));
    for (const std::string unread : {"fifo", "too large", "missing", ""})
        EXPECT_FALSE(config::read_settings_file(directory + unread)) << unread;
    // A device reports no useful size and never ends, so neither a size check nor reading to the
    // end would do.
    EXPECT_FALSE(config::read_settings_file("/dev/zero"));
    EXPECT_EQ(config::read_settings_file(directory + "largest").value_or("").size(), config::settings_file_limit_bytes);
}

TEST(configuration, a_fifo_in_place_of_the_file_is_passed_over) {
    const std::string directory = test::make_temp_dir();
    ASSERT_EQ(::mkfifo((directory + "qel-config.v1.json").c_str(), 0600), 0);
    if (test::ran_in_fresh_process({{"QEL_CONFIG_DIR", directory}, {"qel.log.level", "debug"}})) return;
    // The default is "info", so "debug" shows that loading went on to the environment after
    // passing over the fifo.
    EXPECT_EQ(get_string(config::config_get(), "qel.log.level"), "debug");
}

// Only the argument differs between the two calls. With false, the chosen directory comes first,
// then the home of the effective user, then that of the user in SUDO_UID; with true, both
// variables are disregarded.
TEST(configuration, of_the_invoking_user_and_the_environment_is_not_trusted_with_raised_rights) {
    if (test::ran_in_fresh_process({{"QEL_CONFIG_DIR", "/chosen"}, {"SUDO_UID", "1"}})) return;
    const std::string own = lib::home_directory(::geteuid()) + "/.qel/qel-config.v1.json";
    EXPECT_THAT(config::config_dirs(false),
                ElementsAre("/chosen/qel-config.v1.json", own, lib::home_directory(1) + "/.qel/qel-config.v1.json"));
    EXPECT_THAT(config::config_dirs(true), ElementsAre(own));
}

TEST(configuration, ignores_what_it_cannot_take) {
    // Nesting this deep would exhaust the stack of a parser that recurses without a limit.
    const std::string deep(200'000, '[');
    // Each text must leave no value at all. JSON types are strict, so "5" is no number here,
    // though the environment's text is parsed; 2147483648 is one more than an int holds; and
    // "DEBUG" fails because values, unlike key names, are case-sensitive.
    for (const char* json :
         {"", "[1]", R"({"qel.log.level": "debug")", R"({"qel.unknown": 1})", R"({"qel.multicast.send.ttl": "5"})",
          R"({"qel.multicast.send.ttl": 1.5})", R"({"qel.multicast.send.ttl": 2147483648})", R"({"qel.log.dir": true})",
          R"({"qel.log.dir": ""})", R"({"qel.log.dir": ["a"]})", R"({"qel.log.level": "DEBUG"})",
          R"({"qel.groups.send": []})", R"({"qel.networks.apps": [{"name": "a", "path": "L25vbmU="}]})", deep.c_str()})
        EXPECT_TRUE(configuration::from_json(json).values.empty()) << std::string_view(json).substr(0, 80);
    // Asking for an unknown switch gives true, and asking for a text setting as a number gives 0;
    // neither fails.
    EXPECT_TRUE(get_bool(configuration(), "qel.unknown"));
    EXPECT_EQ(get_int(configuration(), "qel.codec.vrq.mode"), 0);
}

TEST(configuration, rewrites_lists_servers_names_and_applications) {
    // In the applications, path and args arrive encoded and are compared decoded. The entry with
    // enable false and the one without a name are dropped, and so is the numeric member "n", while
    // the text "no" is kept as it is.
    const auto object = configuration::from_json(R"json({"qel": {
        "groups.send": ["a", 1, "", "b,c"],
        "machinename": "  Studio (A)  ",
        "networks": {
            "discovery": "10.0.0.5:6000, localhost:x,10.0.0.6:70000,:5,no.such.host.invalid,::1:6000",
            "apps": [{"Name": "kept", "path": "L3J1bg==", "args": "LXY=", "enable": "no", "n": 1},
                     {"name": "off", "path": "L3J1bg==", "enable": false}, {"path": "L3J1bg=="}]}}})json");
    // The list is stored as one string. The number and the empty item are gone, and "b,c" is still
    // one item after splitting, so its comma must have been protected when the list was joined.
    EXPECT_THAT(config::split_list(get_string(object, "qel.groups.send")), ElementsAre("a", "b,c"));
    EXPECT_EQ(machine_name(object), "STUDIO A");
    // What it can't resolve stays for the reader, who reports what it can't use.
    EXPECT_EQ(get_string(object, "qel.networks.discovery"),
              "10.0.0.5:6000,127.0.0.1,10.0.0.6:70000,:5,no.such.host.invalid,::1:6000");
    const config::entry_map kept{{"name", "kept"}, {"path", "/run"}, {"args", "-v"}, {"enable", "no"}};
    EXPECT_THAT(get_entries(object, "qel.networks.apps"), ElementsAre(kept));
}

TEST(lists, split_as_documented) {
    // Leading blanks go and trailing ones stay, a quote inside an item is an ordinary character,
    // empty items vanish, and a quote that is never closed still yields its item.
    EXPECT_THAT(config::split_list(R"( a b ,c"d,, "e, f""" "g)"), ElementsAre("a b ", "c\"d", "e, f", "g"));
    // Unlike split_list this keeps empty items, also after a final separator, yet an empty text
    // gives none.
    EXPECT_THAT(config::split_on("a,,b,", ','), ElementsAre("a", "", "b", ""));
    EXPECT_THAT(config::split_on("", ','), ElementsAre());
}

}  // namespace
