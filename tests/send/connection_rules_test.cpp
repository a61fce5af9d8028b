/*
 * Checks the rules of a single connection without a network: how control texts change the state of
 * a stream, which message that state lets through, and how the queue behind it limits itself.
 * Texts go through control_metadata into a stream_state; select and prepare_item then turn a pack
 * of messages and that state into what would be sent. State is carried from call to call, so the
 * order of the texts and of the selections matters in many tests.
 */
#include <gtest/gtest.h>

#include "core/fourcc.h"
#include "send/connection/connection.h"
#include "send/connection/control_metadata.h"
#include "send/connection/send_queue.h"
#include "send/connection/stream_selection.h"
#include "tests/support/bytes.h"

namespace {

using namespace qel::reference;
using namespace qel::reference::send;
using enum wire::transport_kind;
using wire::message_type;

// The flags stand in order of preference: multicast, QUIC, multiple TCP, unicast. The transport
// test relies on this when it clears them from the left.
constexpr offered_transports everything{true, true, true, true};

// All texts act on one state in the order given, so a later one sees what the earlier ones left
// behind.
stream_state state_after(std::initializer_list<std::string> texts, offered_transports offered = everything) {
    stream_state state;
    for (const std::string& text : texts) control_metadata(text).apply(state, offered);
    return state;
}

// The message has no payload. Only video gets an info block, since selection looks at its code.
wire::message_ptr message(message_type type, wire::send_attributes marks = {}, std::uint32_t code = fourcc::VRQ2) {
    auto made = wire::stream_message::construct_inline(type, 0, 0, 0);
    if (type == message_type::video) wire::video_info{.fourcc = code}.write(made->info());
    made->attributes = marks;
    return made;
}

TEST(control_metadata, reads_versions_leniently) {
    // Parts weigh 10000, 100 and 1, so 6.1.1 is 60101. Each later part is capped at 99: 4.150.3
    // gives 40000 + 9900 + 3. An empty or negative part counts as 0, and a part with trailing
    // letters or too many digits ends the reading, so the 3 after it is lost.
    for (const auto& [sdk, number] : {std::pair("6.1.1", 60101),
                                      {"4.2", 40200},
                                      {"4.150.3", 49903},
                                      {"", 0},
                                      {"-1.2x.3", 200},
                                      {"1..3", 10003},
                                      {"1.99999999999.3", 10000}})
        EXPECT_EQ(state_after({std::string("<qel_version sdk='") + sdk + "'/>"}).sdk_number, number) << sdk;

    // The second text uses a shortened name and still counts as a version. Its unreadable video
    // value must leave the 6 from the first in place.
    const stream_state state = state_after({"<qel_version video='6' audio='4'/>", "<qel_ve video='x' text='-32768'/>"});
    EXPECT_EQ(std::tuple(state.video_level, state.audio_level, state.metadata_level), std::tuple(6, 4, 1));
}

TEST(control_metadata, names_and_values_match_by_their_leading_letters) {
    EXPECT_FALSE(state_after({"<qel_v quality='LO'/>", "<qel_video quality='lower'/>"}).wants_high_quality());
    // The value 'falsely' is longer than the word false and counts as true, while an empty value
    // counts as false.
    EXPECT_EQ(state_after({"<qel_t on_program='falsely' on_preview=''/>"}).tally, (tally{true, false}));
    stream_state state;
    // Names may be shortened but not extended, nor written in another case. Such elements are
    // passed on to the host instead.
    for (const char* text : {"<qel/>", "<qel_tally_echo on_program='true'/>", "<QEL_TALLY/>"})
        EXPECT_TRUE(control_metadata(text).apply(state, {}).relay) << text;
}

TEST(control_metadata, parses_only_the_first_element_of_a_control_text) {
    const std::string beyond_the_limit(4 * lib::xml_node_limit, 'x');
    std::string many_nodes;
    // Runs up to and including the limit, which makes one node too many.
    for (std::size_t i = 0; i <= lib::xml_node_limit; ++i) many_nodes += "<a/>";
    // Whatever follows the first element, be it too many nodes, broken markup or sheer length,
    // must not undo the tally already read.
    for (const std::string& tail : {many_nodes, std::string("<b"), beyond_the_limit})
        EXPECT_EQ(state_after({"<qel_tally on_program='true'/>" + tail}).tally, (tally{true, false})) << tail.size();

    // What goes on to the host is whole.
    stream_state state;
    // An element that is not a control text goes to the host, so here the entire text has to
    // parse, and a bad tail stops it.
    EXPECT_TRUE(control_metadata("<kvm/><b/>").apply(state, {}).relay);
    for (const std::string& tail : {many_nodes, std::string("<b")})
        EXPECT_FALSE(control_metadata("<kvm/>" + tail).apply(state, {}).relay) << tail.size();
}

TEST(control_metadata, the_deepest_text_parses_on_the_stack_of_the_receive_thread) {
    std::string text = "<qel_tally on_program='true'>";
    // Starts at 1 because the tally element is itself the first level, which puts the innermost
    // element exactly at the limit.
    for (int level = 1; level < lib::xml_depth_limit; ++level) text += "<a b='c'>";
    for (int level = 1; level < lib::xml_depth_limit; ++level) text += "</a>";
    stream_state state;
    // Runs with the stack size of the real thread, where recursion that needs more would crash.
    // The join makes it valid to read the state afterwards.
    lib::start_thread(nullptr, receive_thread_stack_bytes, [&] {
        state = state_after({text + "</qel_tally>"});
    }).join();
    EXPECT_TRUE(state.tally.on_program);
}

TEST(control_metadata, takes_the_best_transport_that_both_sides_have) {
    // The audio port 65537 is cut to 16 bits and becomes 1, and the id 4000000000 needs all 32
    // unsigned bits. Video has a unicast port without an id and a QUIC port that is no number, so
    // neither can be used.
    const std::string request =
        "<qel_enabled_streams audio='true' audio_multicast_v2='true' audio_quic_port_v1='65537' audio_quic_id_v1='9' "
        "audio_tcp_port_v1='2' audio_unicast_port_v2='3' audio_unicast_id_v2='4000000000' video='true' "
        "video_unicast_port_v2='3' video_quic_port_v1='x' video_quic_id_v1='9' vrq_short_dc='true'/>";
    const auto audio_route = [&](offered_transports offered) {
        const stream_route route = state_after({request}, offered).audio;
        return std::tuple(route.via, route.port, route.id);
    };
    EXPECT_EQ(audio_route(everything), std::tuple(udp_multicast, 0, 0));
    EXPECT_EQ(audio_route({false, true, true, true}), std::tuple(quic, 1, 9));
    EXPECT_EQ(audio_route({false, false, true, true}), std::tuple(multi_tcp, 2, 0));
    EXPECT_EQ(audio_route({false, false, false, true}), std::tuple(udp_unicast, 3, 4'000'000'000));
    EXPECT_EQ(audio_route({}), std::tuple(single_tcp, 0, 0));
    EXPECT_EQ(state_after({request}).accepted, vorq_features{});

    // A stream that is already enabled keeps its transport even when a better one is requested.
    // Only after it has been disabled does the new port take effect.
    const std::string moved = "<qel_enabled_streams video='true' video_tcp_port_v1='7'/>";
    EXPECT_EQ(state_after({request, moved}).video.via, single_tcp);
    EXPECT_EQ(state_after({request, "<qel_enabled_streams video='false'/>", moved}).video.via, multi_tcp);
}

TEST(stream_selection, gives_a_receiver_only_video_that_it_can_decode) {
    constexpr wire::send_attributes inter{.host_compressed = true, .keyframe = false}, key{.host_compressed = true};
    enum result { frame, nothing, still, still_on_control };
    struct row {
        int level, sdk;
        wire::send_attributes marks;
        std::uint32_t code;
        result expected;
    };
    int line = 0;
    // Neighbouring rows sit on either side of a limit: level 3 for VRQ2, level 6 for HDR, and
    // 40200, which is version 4.2, for HEVC. A receiver below a limit gets a still at most for a
    // key frame, as an inter frame yields nothing.
    for (const row each : {row{2, 60000, {}, fourcc::VRQ2, nothing},
                           {3, 0, {}, fourcc::VRQ2, frame},
                           {6, 60000, {.uses_skip_blocks = true}, fourcc::VRQ2, frame},
                           {6, 60000, {.uses_short_dc = true}, fourcc::VRQ2, nothing},
                           {4, 60000, key, fourcc::H264, nothing},
                           {5, 40199, inter, fourcc::H264, frame},
                           {6, 40199, key, fourcc::AEVC, still},
                           {6, 40199, inter, fourcc::HEVC, nothing},
                           {6, 40200, inter, fourcc::HEVC, frame},
                           {5, 60000, {.hdr = true}, fourcc::VRQ2, still_on_control},
                           {5, 60000, {.host_compressed = true, .keyframe = false, .hdr = true}, fourcc::H264, nothing},
                           {6, 60000, {.hdr = true}, fourcc::VRQ2, frame}}) {
        stream_state state{
            .video_level = each.level, .sdk_number = each.sdk, .accepted{true, false}, .video{true, quic}};
        const selection got =
            select({message_type::video, {message(message_type::video, each.marks, each.code)}}, state);
        const result replaced = got.via == quic ? still : still_on_control;
        EXPECT_EQ(!got.message ? nothing : got.replaced_by == stand_in::none ? frame : replaced, each.expected) << line;
        ++line;
    }
}

TEST(stream_selection, waits_out_the_opening_of_a_transport) {
    stream_state state =
        state_after({"<qel_version video='6'/>", "<qel_enabled_streams video='1' video_tcp_port_v1='7'/>"});
    const buffer_pack pack{message_type::video, {message(message_type::video), message(message_type::video)}};
    // While the transport is opening nothing is sent, but the missed frame is remembered in
    // resend_wanted.
    EXPECT_EQ(select(pack, state).message, nullptr);
    state.video.opening = false;
    EXPECT_TRUE(state.resend_wanted);
    // The pending resend picks the key frame once; the next selection goes back to the inter
    // frame.
    EXPECT_EQ(select(pack, state).message, pack.messages[buffer_pack::high_keyframe]);
    EXPECT_EQ(select(pack, state).message, pack.messages[buffer_pack::high_inter]);
}

TEST(stream_selection, audio_goes_out_in_the_receivers_version) {
    const buffer_pack own{message_type::audio, {message(message_type::audio)}};
    const buffer_pack opus{message_type::audio, {message(message_type::audio, {.host_compressed = true})}};
    stream_state state{.audio{.enabled = true}};
    EXPECT_EQ(select(own, state).message, nullptr);
    state.audio_level = 3;
    EXPECT_EQ(select(opus, state).message, nullptr);
    // The header is copied out because the prepared item is a temporary that ends with this
    // statement.
    const wire::message_header header = *prepare_item(select(own, state))->header_copy;
    EXPECT_EQ(std::tuple(header.version(), header.info_size(), header.is_scrambled()), std::tuple(3, 33, true));
    // Opus is refused at level 3. Cut to 16 bits this level would be 2, so it has to be compared
    // in full.
    state.audio_level = 0x10002;
    EXPECT_EQ(prepare_item(select(opus, state))->header_copy->version(), 4);
}

TEST(send_queue, is_over_its_limit_with_seventeen_items_beside_the_greeting) {
    const item_ptr text = buffer_item::create(message(message_type::metadata));
    send_queue queue;
    // Items of the greeting do not count towards the limit, or a long greeting would overrun it
    // before any traffic.
    for (int i = 0; i < 20; ++i) queue.push(text, send_queue::origin::greeting);
    for (int i = 0; i < 16; ++i) queue.push(text);
    EXPECT_FALSE(queue.is_over_limit());
    queue.push(text);
    // Removes exactly the greeting, as items leave in order. The 17 that remain are over the
    // limit, and one fewer is not.
    for (int i = 0; i < 20; ++i) queue.pop();
    EXPECT_TRUE(queue.is_over_limit());
    queue.pop();
    EXPECT_FALSE(queue.is_over_limit());
}

TEST(send_queue, thins_video_while_it_backs_up_and_never_audio) {
    const item_ptr video = buffer_item::create(message(message_type::video));
    send_queue queue;
    // These two stay as a backlog: every round below adds one frame and takes one, so two are left
    // waiting each time.
    for (int i = 0; i < 2; ++i) queue.push(video);

    // With two frames always waiting, the average is 2 (1 - 0.99^n), which passes 1.5 at the 138th.
    for (int n = 1; n <= 140; ++n) {
        queue.push(video);
        ASSERT_EQ(queue.pop().dropped, n >= 138) << n;
    }
    // The queue now holds video, video, audio, video. The first two are dropped, the audio is not
    // although the average is still high, and the last frame goes out because nothing waits behind
    // it.
    queue.push(buffer_item::create(message(message_type::audio)));
    queue.push(video);
    EXPECT_TRUE(queue.pop().dropped);
    EXPECT_TRUE(queue.pop().dropped);
    EXPECT_FALSE(queue.pop().dropped);
    EXPECT_FALSE(queue.pop().dropped);
}

}  // namespace
