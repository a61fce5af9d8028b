/*
 * Plays a receiving plug-in against the library's receiver and checks what a host then captures.
 * The fixture installs a test plug-in that lists sources; once a receiver has picked one, the
 * plug-in's instance shows the URL, options and metadata that reached it and the callbacks that it
 * may call. The tests push frames through these in pairs, an alloc call that hands out memory and
 * an on call that gives it back, and then look at the receiver's counts, captures and status.
 */
#include <gmock/gmock.h>

#include "tests/codecs/frames.h"
#include "tests/support/plugin.h"
#include "tests/support/receiver.h"

namespace {

using namespace fourcc;
using testing::ElementsAre;
using testing::StartsWith;

// The deliver helpers go through callbacks, so open() has to come first; tests that need other
// receiver settings fill receiver themselves.
class plugin_source : public testing::Test {
protected:
    QEL_recv_callbacks& open(std::int32_t color_format) {
        plugin.set_sources({{"Camera", "test://camera"}});
        receiver.emplace(test::receiver_settings{"test://camera", "CAMERA", color_format});
        callbacks = &plugin.wait_for_receiver().callbacks;
        return *callbacks;
    }

    /// Returns the format that the plug-in was told to deliver.
    std::uint32_t deliver_video(std::uint32_t code, bool keyframe = true, std::uint32_t stream = 1) {
        std::string metadata = "<frame/>";
        const codecs::video_frame_descriptor frame{.data_size = 2,
                                                   .fourcc = code,
                                                   .width = 16,
                                                   .height = 2,
                                                   .stream_index = stream,
                                                   .metadata = metadata.c_str()};
        std::uint32_t told;
        std::int32_t stride;
        std::uint8_t* data;
        QELlib_video_frame_v2_t* const handle = callbacks->alloc_video(frame, &told, &stride, &data);
        // A positive stride asks for lines of pixels, two of them as .height says. Otherwise the
        // buffer takes a compressed frame: the keyframe flag goes to byte 24, and the two payload
        // bytes that .data_size counts start at 44, behind the header.
        if (stride > 0) {
            std::fill_n(data, 2 * stride, 0x55);
        } else {
            data[24] = keyframe;
            data[28] = 2;
            data[44] = data[45] = 0x77;
        }
        callbacks->on_video(handle, false, frame);
        // The descriptor points at this string, so changing it after on_video() has returned shows
        // whether the receiver kept the pointer or the text: a capture must still read <frame/>.
        metadata = "<gone/>";
        return told;
    }

    void deliver_audio(std::uint32_t code, bool discard = false) {
        const codecs::audio_frame_descriptor frame{.data_size = 2, .fourcc = code, .samples = 4, .channels = 1};
        std::uint32_t told;
        std::int32_t stride;
        std::uint8_t* data;
        callbacks->on_audio(callbacks->alloc_audio(frame, &told, &stride, &data), discard, frame);
    }

    void deliver_text(std::string_view text) {
        const codecs::metadata_frame_descriptor frame{.length = static_cast<std::uint32_t>(text.size())};
        char* buffer;
        // The text goes to the address that the call returns, and the pointer that it stores in
        // buffer is what on_metadata() gets back. The length counts no terminating zero, although
        // captures are compared as C strings.
        std::ranges::copy(text, callbacks->alloc_metadata(frame, &buffer));
        callbacks->on_metadata(buffer, false, frame);
    }

    // Declared before receiver, so that it is destroyed after it and is still installed while the
    // receiver shuts down.
    test::installed_plugin plugin;
    std::optional<test::receiver> receiver;
    QEL_recv_callbacks* callbacks = nullptr;
};

TEST_F(plugin_source, is_found_when_it_appears_and_greeted_at_every_connection) {
    receiver.emplace(test::receiver_settings{.source_name = "camera"});
    const QELlib_metadata_frame_t hello = test::metadata_record("<hello/>");
    // Connection metadata belongs to the greeting and is expected after both connections, whereas
    // <late/> is sent once and appears once.
    QELlib_recv_add_connection_metadata(*receiver, &hello);
    // The listed name differs in case from the one asked for, and the source appears only after
    // the receiver was made.
    plugin.set_sources({{"Other", "test://other"}, {"Camera", "test://camera"}});
    test::plugin_receiver& instance = plugin.wait_for_receiver();
    EXPECT_EQ(instance.url, "test://camera");
    EXPECT_THAT(instance.options, ElementsAre(1, 0, 0));
    EXPECT_FALSE(receiver->send("<early/>"));

    instance.callbacks.on_connection(true);
    ASSERT_TRUE(test::eventually([&] { return receiver->is_connected(); }));
    EXPECT_TRUE(receiver->send("<late/>"));
    instance.callbacks.on_connection(false);
    // Called between the two connections, so the change shows up in the second greeting alone, as
    // audio="false".
    EXPECT_TRUE(QELlib_E5D9E25C_3275_4929_AFDA_3C6E270986DF(*receiver, true, false, true));
    instance.callbacks.on_connection(true);

    const char* const version = R"(<qel_version text="3" video="6" audio="4"/>)";
    const char* const quality = R"(<qel_video quality="high" quality_timestamp="0"/>)";
    const char* const tally = R"(<qel_tally on_program="false" on_preview="false"/>)";
    EXPECT_THAT(instance.metadata(),
                ElementsAre(version, quality, R"(<qel_enabled_streams video="true" audio="true" text="true"/>)", tally,
                            "<hello/>", "<late/>", version, quality,
                            R"(<qel_enabled_streams video="true" audio="false" text="true"/>)", tally, "<hello/>"));
    // The plug-in's record of the instance outlives the receiver, which is why the flag can still
    // be read through the reference.
    receiver.reset();
    EXPECT_TRUE(instance.is_destroyed);
}

TEST_F(plugin_source, can_be_named_by_the_url_of_a_configured_application) {
    plugin.set_sources({{"DESK (Titles)", "test://titles"}});
    // The escaped space has to be decoded, and the case differs between the URL, the listed source
    // and the configuration, yet all three must name one application.
    receiver.emplace(test::receiver_settings{
        .url = "qel-app:desk%20(titles)",
        .config_json =
            R"({"qel": {"machinename": "desk", "networks": {"apps": [{"name": "Titles", "path": "Lw=="}]}}})"});
    EXPECT_EQ(plugin.wait_for_receiver().url, "test://titles");
}

TEST_F(plugin_source, delivers_pictures_audio_and_status) {
    open(QELlib_recv_color_format_BGRX_BGRA);
    // Nothing is captured meanwhile, so the six pictures overrun the queue: all six count as
    // received and one as dropped.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(deliver_video(H264), BGRX);
    deliver_audio(AAC, true);
    deliver_audio(AAC);
    // The first three texts are status that the receiver keeps for itself, so just the last one
    // counts as metadata. "True" has to pass as true and "t" not, the record tag is matched
    // whatever its case, and the unfinished tag must neither reach the host nor change the file
    // name.
    deliver_text(R"(<qel_capabilities wov_ptz="True" wov_kvm="t"/>)");
    deliver_text(R"(<wov_record_STARTED filename="take 1"/>)");
    deliver_text("<wov_record_error");
    deliver_text("<qel_version/>");

    EXPECT_THAT(receiver->received(), testing::FieldsAre(6, 1, 1));
    EXPECT_THAT(receiver->dropped(), testing::FieldsAre(1, 0, 0));
    const auto video = receiver->video();
    EXPECT_THAT(std::span(video->data, 2 * video->line_stride), testing::Each(0x55));
    EXPECT_STREQ(video->metadata, "<frame/>");
    EXPECT_EQ(receiver->audio()->fourcc, FLTp);
    EXPECT_STREQ(receiver->metadata()->data, "<qel_version/>");
    EXPECT_TRUE(QELlib_recv_ptz_is_supported(*receiver));
    EXPECT_FALSE(QELlib_recv_kvm_is_supported(*receiver));
    EXPECT_EQ(receiver->text(QELlib_recv_recording_get_filename), "take 1");
}

TEST_F(plugin_source, numbers_compressed_frames_and_bounds_their_backlog) {
    open(QELlib_recv_color_format_passthrough_304);
    // This format passes H264 through but not HEVC, for which the plug-in is told to deliver UYVY.
    EXPECT_EQ(deliver_video(HEVC), UYVY);
    receiver->video();
    deliver_video(H264);
    EXPECT_EQ(deliver_video(H264, false, 0), H264);
    receiver->video();
    const auto second = receiver->video();
    // Stream index 0 shows in the captured code, which is the lower-case one, although the plug-in
    // was told H264. The sequence number isn't written by deliver_video(), so it has to come from
    // the receiver.
    EXPECT_EQ(second->fourcc, h264);
    EXPECT_EQ(test::bytes(second->data, second->data + second->data_size),
              test::with_header({0x77, 0x77}, {.sequence = 1, .keyframe = false}));

    // Of 257 frames 256 can wait and one is dropped. Capturing one leaves 255, yet the next frame
    // is dropped too, in spite of the free place, because it is no keyframe: 255 wait and 2 are
    // dropped. The keyframe after that replaces the whole backlog and waits alone.
    for (int i = 0; i < 257; ++i) deliver_video(H264, false);
    receiver->video();
    deliver_video(H264, false);
    EXPECT_EQ(std::pair(receiver->waiting().video_frames, receiver->dropped().video_frames),
              std::pair(255, std::int64_t{2}));
    deliver_video(H264);
    EXPECT_EQ(receiver->waiting().video_frames, 1);

    deliver_audio(AAC);
    deliver_audio(Opus);
    QELlib_audio_frame_v2_t planar;
    // Two audio frames were delivered, and a single capture through this call has to leave none
    // waiting.
    ASSERT_EQ(QELlib_recv_capture_v2(*receiver, nullptr, &planar, nullptr, 0), QELlib_frame_type_audio);
    EXPECT_EQ(receiver->waiting().audio_frames, 0);
    QELlib_recv_free_audio_v2(*receiver, &planar);
}

TEST_F(plugin_source, that_connects_while_it_is_made_is_greeted_afterwards) {
    // Set before open(), since the connection is to be reported while the receiver is still
    // creating its plug-in instance; the greeting must neither get lost nor change its order.
    plugin.connects_at_once = true;
    open(QELlib_recv_color_format_native);
    EXPECT_THAT(plugin.wait_for_receiver().metadata(),
                ElementsAre(StartsWith("<qel_version"), StartsWith("<qel_video"), StartsWith("<qel_enabled_streams"),
                            StartsWith("<qel_tally")));
}

}  // namespace
