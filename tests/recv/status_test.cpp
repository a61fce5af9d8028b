#include <gmock/gmock.h>

#include "recv/input/decoder_options.h"
#include "recv/input/received_status.h"
#include "recv/native/outgoing_queue.h"
#include "recv/native/source_address.h"
#include "tests/recv/messages.h"

namespace {

using namespace qel::reference::recv;

class sender_metadata : public testing::Test {
protected:
    metadata_outcome hear(std::string_view text) { return status.handle(*test::text_message(text)); }
    bool status_changed() { return output.capture({}) == QELlib_frame_type_status_change; }

    static std::string describe(const std::optional<source_target>& target) {
        return target ? target->name + '|' + target->url : "no news";
    }

    capture_signal signal;
    receiver_output output{signal};
    received_status status{output, 8};
};

TEST_F(sender_metadata, sets_capabilities_and_the_recording_state) {
    status_changed();
    EXPECT_FALSE(
        hear(R"(<qel_capabilities wov_ptz="TRUE" wov_record="" wov_kvm="truely" web_control="a&amp;b"/>)").for_host);
    EXPECT_TRUE(status_changed());
    source_status now = output.status();
    EXPECT_EQ(std::tuple(now.ptz_supported, now.recording_supported, now.kvm_supported, now.web_control),
              std::tuple(true, true, false, "a&b"));

    const char* const started = R"(<wov_record_started filename="x&amp;y"/>)";
    EXPECT_STREQ(hear(started).for_host->text.get(), started);
    hear(R"(<wov_record_error error="full"/>)");
    EXPECT_TRUE(status_changed());
    hear(R"(<wov_recording start_timecode="1" last_timecode="2" num_frames="3"/>)");
    hear(R"(<wov_recording last_timecode="99999999999999999999" num_frames="4"/>)");
    hear(R"(<wov_record_stopped)");
    EXPECT_FALSE(status_changed());
    now = output.status();
    EXPECT_EQ(std::tuple(now.is_recording, now.recording_filename, now.recording_error),
              std::tuple(true, "x&y", "full"));
    EXPECT_THAT(now.recording_times, testing::FieldsAre(4, 0, 2));
}

TEST(source_status, keeps_its_texts_when_a_source_sends_longer_ones_than_any_real_one) {
    const std::tuple<const char*, const char*, std::string source_status::*> texts[] = {
        {"qel_capabilities", "web_control", &source_status::web_control},
        {"wov_record_started", "filename", &source_status::recording_filename},
        {"wov_record_error", "error", &source_status::recording_error}};
    for (const auto& [element, attribute, text] : texts) {
        source_status status;
        const auto read = [&](const std::string& value) {
            return status.read(std::string("<") + element + " " + attribute + "=\"" + value + "\"/>",
                               source_status::dialect::sender);
        };
        const std::string longest(65536, 'a');
        EXPECT_TRUE(read(longest));
        read(longest + 'b');
        EXPECT_EQ(status.*text, longest) << element;
    }
}

TEST_F(sender_metadata, names_each_new_route_and_failover_once) {
    const std::pair<const char*, const char*> routes[] = {
        {"<qel_routing/>", "no news"},
        {R"(<qel_routing name="A &amp; &quot;ip=B&quot;" ip=""/>)", R"(A & "ip=B"|)"},
        {R"(<qel_routing name="A &amp; &quot;ip=B&quot;" ip="10.0.0.1:5961"/>)", "no news"},
        {R"(<qel_routing name="C" ip=)", "no news"},
        {R"(<qel_routing ip='10.0.0.2:5961'/>)", "|10.0.0.2:5961"},
        {"<qel_routing/>", "|"}};
    for (const auto& [text, expected] : routes) EXPECT_EQ(describe(hear(text).routing), expected) << text;

    EXPECT_EQ(describe(hear(R"(<qel_failover name="F" ip=""/>)").failover), "F|");
    EXPECT_EQ(describe(hear(R"(<qel_failover name="" ip=""/>)").failover), "|");
    EXPECT_FALSE(received_status(output, 0).handle(*test::text_message(routes[1].first)).routing);
}

TEST_F(sender_metadata, reads_groups_and_the_version_and_passes_over_bad_values) {
    const multicast_announcement groups = hear(R"(<qel_multicast_v2>
        <stream type="vmclq" address="239.255.0.1:2000" id="4294967296"/>
        <stream type="vmchq" address="239.255.0.2:2000" id="4294967295"/>
        <stream type="amc" address="239.255.0.3:2000" id="x"/></qel_multicast_v2>)")
                                              .multicast.value();
    EXPECT_FALSE(groups.low_quality_video);
    EXPECT_EQ(groups.high_quality_video, (multicast_group{"239.255.0.2:2000", 4294967295}));
    EXPECT_EQ(groups.audio, multicast_group());

    for (const auto& [given, used] : {std::pair("x", 1), {"2", 2}, {"99999999999", 2}, {"7", 3}}) {
        hear(std::string("<qel_version text='") + given + "'/>");
        EXPECT_EQ(status.sender_version(), used) << given;
    }
}

TEST_F(sender_metadata, reaches_the_host_terminated) {
    for (const std::string_view payload : {"<a/>", ""}) {
        const auto frame =
            status.handle(*test::odd_message(wire::message_type::metadata, 8, test::bytes_of(payload))).for_host;
        EXPECT_EQ(frame->text.get(), payload);
        EXPECT_EQ(frame->length, std::ssize(payload) + 1);
    }
    EXPECT_EQ(hear("<a/>").for_host->length, 5);
}

TEST(decoder_options, are_read_from_the_hosts_element) {
    EXPECT_EQ(decoder_options::parse(R"(<qel_video_codec type="software,hardware"><preferred_gpus>
        <gpu name="a" compare="substr"/><gpu name=""/><gpu name="b"/></preferred_gpus></qel_video_codec>)"),
              (decoder_options{7, {{"a", 1}, {"b", 0}}}));
}

TEST(source_address, is_an_ipv4_host_and_a_port) {
    for (const char* url : {"192.0.2.7:5961", "qel://192.0.2.7:5961/path?a=b", "qel://[v4.192.0.2.7]:5961"})
        EXPECT_EQ(source_address::parse(url).value().to_text(), "192.0.2.7:5961");
    for (const char* url : {"", "192.0.2.7", "192.0.2.7:0", "qel://localhost:5961", "qel://[::1]:5961",
                            "qel://192.0.2.7", "qel://192.0.2.7:x", "qel://[", "http://192.0.2.7:5961",
                            "qel://[v5.192.0.2.7]:5961", "qel://[vA.192.0.2.7]:5961"})
        EXPECT_FALSE(source_address::parse(url)) << url;
}

TEST(outgoing_queue, takes_64_texts_besides_the_essential_ones) {
    using enum outgoing_queue::priority;
    outgoing_queue queue;
    const wire::message_ptr text = test::text_message("<a/>");
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(queue.push(text, normal) && queue.push(text, essential));
    EXPECT_FALSE(queue.push(text, normal));
    EXPECT_EQ(queue.pop({}), text);
    EXPECT_TRUE(queue.push(text, normal));
}

}  // namespace
