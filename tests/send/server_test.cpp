/*
 * Exercises a sender's network side mostly through real connections on the loopback address:
 * greeting, limits on connections and memory, tally, routing and shutdown. Most tests create a
 * sender, connect raw receivers and compare the exact texts that travel. As the sender works on
 * its own threads, a test waits by reading an expected reply, by calling tell, or by polling with
 * eventually. Many receivers use the default port, so they need their sender to have got the first
 * one. Two tests go below the C functions, to the server and send_status classes.
 */
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <thread>

#include "core/fourcc.h"
#include "core/process.h"
#include "send/connection/stream_selection.h"
#include "send/context/send_status.h"
#include "send/server/multicast_senders.h"
#include "send/server/server.h"
#include "tests/send/raw_receiver.h"
#include "tests/support/fresh_process.h"
#include "tests/support/hosts.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait.h"

namespace {

using test::eventually;
using test::raw_receiver;

// The arguments are the attribute values as text, so callers pass the words true or false.
std::string echo(const std::string& program, const std::string& preview) {
    return "<qel_tally_echo on_program=\"" + program + "\" on_preview=\"" + preview + "\"/>";
}

TEST(send_server, greets_in_order_however_long_the_greeting) {
    const test::sender source;
    for (int i = 0; i < 40; ++i) source.add_connection_text("<text n='" + std::to_string(i) + "'/>", 100 + i);
    // This text isn't well formed and must not reach a receiver: after the forty numbered texts,
    // the next one read below is the changed failover.
    source.add_connection_text("<unclosed>");
    const QELlib_tally_t on_air{true, false};
    QELlib_send_set_tally(source, &on_air);
    const QELlib_source_t spare{"A & B", nullptr};
    QELlib_send_set_failover(source, &spare);
    source.send_text(R"(<qel_capabilities a="%IP%" b="%IP%"/>)");

    const raw_receiver receiver("127.0.0.7");
    const wire::message_ptr first = receiver.read();
    ASSERT_TRUE(first);
    // The last four bytes are a little-endian 73: the 72 characters of the text below and one
    // terminating byte.
    EXPECT_THAT(first->header().bytes(), testing::ElementsAre(1, 0, 2, 0, 8, 0, 0, 0, 73, 0, 0, 0));
    EXPECT_EQ(wire::metadata_info::read(*first)->text,
              R"(<qel_version text="3" video="6" audio="4" sdk="6.1.1" platform="LINUX"/>)");
    EXPECT_EQ(receiver.read_text(), R"x(<qel_identify name="BOX (source)"/>)x");
    EXPECT_EQ(receiver.read_text(), R"(<qel_capabilities a="127.0.0.7" b="127.0.0.7"/>)");
    EXPECT_EQ(receiver.read_text(), R"(<qel_failover name="A &amp; B" ip=""/>)");
    EXPECT_EQ(receiver.read_text(), echo("true", "false"));
    for (int i = 0; i < 40; ++i) {
        const wire::message_ptr text = receiver.read();
        ASSERT_TRUE(text) << i;
        // Rising timecodes prove that no text was lost, doubled or moved.
        EXPECT_EQ(wire::metadata_info::read(*text)->timecode, 100 + i);
    }

    // What comes after the greeting waits for the receiver to introduce itself.
    receiver.send_text(test::current_versions);
    QELlib_send_clear_connection_metadata(source);
    QELlib_send_set_failover(source, nullptr);
    source.add_connection_text("<later/>");
    EXPECT_EQ(receiver.read_text(), R"(<qel_failover name="" ip=""/>)");
    EXPECT_EQ(receiver.read_text(), "<later/>");
    const raw_receiver second;
    // Skips the five texts that come ahead of the connection texts. What follows must be the one
    // added after the clearing, not any of the forty.
    for (int i = 0; i < 5; ++i) second.read();
    EXPECT_EQ(second.read_text(), "<later/>");
}

// The healthy receiver connects first and must come through all of the bad headers with nothing
// sent to it and its connection still counted.
TEST(send_server, a_bad_header_closes_only_its_own_connection) {
    const test::sender source;
    const raw_receiver healthy(source);
    // The hex headers each change one field of 0380 0200 08000000 10000000. The first makes the
    // length 0x01000001, one more than 16 MiB; the others alter the eight to 1025 or 7, the type
    // to 0, or the leading bytes.
    for (const test::bytes& header : {
             test::bytes_of("GET / HTTP/1.1\r\n\r\n"),
             test::from_hex("0380 0200 08000000 01000001"),  // 16 MiB and one byte
             test::from_hex("0380 0200 01040000 10000000"),
             test::from_hex("0380 0200 07000000 10000000"),
             test::from_hex("0380 0000 08000000 10000000"),
             test::from_hex("0080 0200 08000000 10000000"),
         }) {
        const raw_receiver rude;
        rude.write(header);
        EXPECT_TRUE(rude.is_closed_eventually()) << testing::PrintToString(header);
    }
    // The count is polled, as the sender may still be clearing away the last rude connection.
    EXPECT_TRUE(eventually([&] { return QELlib_send_get_no_connections(source, 0) == 1; }));
    EXPECT_TRUE(healthy.has_nothing_from(source));
}

// Three ways of not introducing oneself: saying nothing, sending a header byte by byte, and
// sending complete texts that control nothing. None may be counted, and all must end while a real
// receiver stays.
TEST(send_server, closes_connections_that_send_no_control_text_and_never_counts_them) {
    const test::sender source;
    const raw_receiver silent("127.0.0.1", source.port()), trickling("127.0.0.1", source.port()),
        chatting("127.0.0.1", source.port());
    // Twelve bytes at 400 ms intervals take 4.4 seconds to go out, so the connection is never idle
    // for long and still must be closed. The thread is declared after the sockets, so it is
    // stopped and joined before they go away.
    const std::jthread trickler([&](const std::stop_token& stop) {
        for (const std::uint8_t byte : test::from_hex("0380 0200 08000000 10000000")) {
            if (stop.stop_requested()) return;
            trickling.write({&byte, 1});
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
    });
    const raw_receiver real(source);
    // Texts that steer nothing are no greeting, whoever may have sent them.
    chatting.send_text("<a/>");
    chatting.send_text("<qel_identify name=\"x\"/>");
    // Only the real receiver counts, although four connections have been made.
    EXPECT_EQ(QELlib_send_get_no_connections(source, 0), 1);
    EXPECT_TRUE(silent.is_closed_eventually());
    EXPECT_TRUE(trickling.is_closed_eventually());
    EXPECT_TRUE(chatting.is_closed_eventually());
    EXPECT_TRUE(real.has_nothing_from(source));
    EXPECT_EQ(QELlib_send_get_no_connections(source, 0), 1);
}

// One connection more than may wait pushes out the oldest, so silent connections can't keep a real
// receiver from getting in.
TEST(send_server, a_receiver_gets_in_past_connections_that_send_nothing) {
    const test::sender source;
    const auto started = std::chrono::steady_clock::now();
    std::list<raw_receiver> waiting;
    for (std::size_t i = 0; i <= qel::reference::send::max_waiting_connections; ++i)
        waiting.emplace_back("127.0.0.1", source.port());
    EXPECT_TRUE(waiting.front().is_closed_eventually());
    // Being closed before the greeting's time limit shows that the first was pushed out and did
    // not merely time out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, qel::reference::send::greeting_time_limit);

    const raw_receiver real(source);
    EXPECT_EQ(QELlib_send_get_no_connections(source, 0), 1);
    EXPECT_TRUE(real.has_nothing_from(source));
}

TEST(send_server, connections_that_send_nothing_hold_a_thread_each_however_many_come) {
    using qel::reference::send::max_waiting_connections;
    const test::sender source;
    const raw_receiver real(source);
    // Taken with the real receiver already connected, so that the difference later is due to the
    // silent connections alone.
    const std::size_t threads = test::thread_count();
    std::vector<raw_receiver> waiting;
    // With a limit of L this opens 4L connections. The last L, from index 3L on, stay; the one at
    // 3L - 1, checked next, is the last to be pushed out.
    for (std::size_t i = 0; i < 4 * max_waiting_connections; ++i) waiting.emplace_back("127.0.0.1", source.port());
    // Once the last has pushed this one out, the sender holds the last few, well before they would time out.
    ASSERT_TRUE(waiting[waiting.size() - max_waiting_connections - 1].is_closed_eventually());
    // One more for the last closed one, which the next to end joins.
    EXPECT_TRUE(eventually([&] { return test::thread_count() <= threads + max_waiting_connections + 1; },
                           std::chrono::seconds(1)))
        << test::thread_count() - threads << " more threads";
    EXPECT_TRUE(real.has_nothing_from(source));
}

// First come texts that must not reach the host, followed by one that must. Then ten good texts
// show that the queue holds nine and drops the oldest.
TEST(send_server, hands_the_host_the_last_nine_texts_that_are_meant_for_it) {
    const test::sender source;
    const raw_receiver receiver(source);
    std::string deep;
    // A hundred thousand nested elements, none of them closed. Rejecting this must not take stack
    // for each level.
    for (int i = 0; i < 100'000; ++i) deep += "<a>";
    receiver.send_text("<plain/>", false);
    receiver.send_text("<future/>", true, 4);
    for (const std::string text : {"<unclosed>", " <blank/>", "<!-- no element -->", "<qel_identify/>", "<wov_x/>", ""})
        receiver.send_text(text);
    receiver.send_text(deep);
    receiver.send_text("<wov_ptz_zoom a='&lt;'/>");
    // This is the first text the host gets, so everything sent before it was dropped: the
    // unscrambled one, the one with version 4, and those without a usable element.
    EXPECT_EQ(source.capture(), "<wov_ptz_zoom a='&lt;'/>");

    for (int i = 0; i < 10; ++i) receiver.send_text("<n" + std::to_string(i) + "/>");
    // The echo is a reply to the last text sent, so once it is read all ten texts before it have
    // been queued.
    receiver.send_text("<qel_tally on_preview='true'/>");
    EXPECT_EQ(receiver.read_text(), echo("false", "true"));
    // A null frame still takes a text off the queue. Of n0 to n9 the queue has dropped n0, this
    // call uses up n1, and the loop finds n2 to n9.
    EXPECT_EQ(QELlib_send_capture(source, nullptr, 0), QELlib_frame_type_metadata);
    for (int i = 2; i < 10; ++i) EXPECT_EQ(source.capture(0), "<n" + std::to_string(i) + "/>");
    EXPECT_EQ(source.capture(0), "");
}

// A receiver that can't take skip blocks needs the kept frame remade, which is slow. The test
// holds the remake open, sends a newer frame meanwhile, and checks that sending didn't wait and
// that the late result is thrown away.
TEST(send_server, sends_on_while_the_kept_frame_is_made_again_for_a_plain_receiver) {
    using namespace qel::reference::send;
    using qel::reference::buffer_pack;
    using wire::video_quality;
    // A still picture with its number as timecode.
    const auto numbered = [](std::int64_t number) {
        const wire::message_ptr frame = make_placeholder_frame(video_quality::high);
        wire::video_info info = test::video_info_of(frame);
        info.timecode = number;
        info.write(frame->info());
        return frame;
    };
    // The remade frame stands for frame 1 but carries the number 3, so that the receiver's side
    // can tell which of the three arrived.
    const wire::message_ptr extended = numbered(1), newer = numbered(2), remade = numbered(3);
    extended->attributes.uses_skip_blocks = true;

    // Holds the remake until a frame has been sent, or for as long as a test waits.
    struct held_encoders final : server::callbacks {
        void set_encoder_flags(vorq_features) override {}
        void trim_pools() override {}
        buffer_pack in_standard_layout(const buffer_pack&) override {
            // Setting this first lets the test send the newer frame while the remake is certainly
            // under way. If sending had to wait for the remake, the wait below would run out and
            // leave sent_meanwhile false.
            remaking = true;
            sent_meanwhile = eventually([&] { return sent.load(); });
            remade_once = true;
            return {wire::message_type::video, {made}};
        }
        wire::message_ptr made;
        std::atomic<bool> remaking = false, sent = false, sent_meanwhile = false, remade_once = false;
    } encoders;
    encoders.made = remade;
    const auto log = config::logger::get("test");
    send_status status;
    // The server holds on to the log, the status and the callbacks, so they are declared before it
    // and outlive it.
    server served("s", {}, nullptr, *log, status, encoders);

    // Sent with no one connected, so the server has a kept frame to offer the next receiver.
    served.send({wire::message_type::video, {extended}});
    const raw_receiver plain("127.0.0.1", served.port());
    plain.send_text(test::current_versions);
    // Asks for video without announcing skip blocks, which makes the kept frame unusable as it is
    // and starts the remake.
    plain.send_text("<qel_enabled_streams video='true'/>");
    ASSERT_TRUE(eventually([&] { return encoders.remaking.load(); }));
    served.send({wire::message_type::video, {newer}});
    // Set only after send has returned, which releases the held callback.
    encoders.sent = true;
    ASSERT_TRUE(eventually([&] { return encoders.remade_once.load(); }));
    EXPECT_TRUE(encoders.sent_meanwhile);

    // The older frame, made again, would overtake the newer one.
    wire::message_ptr first_video;
    while ((first_video = plain.read()) && first_video->type() != wire::message_type::video) continue;
    ASSERT_TRUE(first_video);
    // Frame 2 has to be the first video, and the text that follows it shows that frame 3 wasn't
    // sent afterwards.
    EXPECT_EQ(test::video_info_of(first_video).timecode, 2);
    served.add_connection_metadata("<after/>", 0);
    EXPECT_EQ(plain.read_text(), "<after/>");
}

// Fills the sender to its total limit, checks that one more is turned away, and then that a freed
// place can be used again.
TEST(send_server, refuses_connections_beyond_those_it_holds) {
    if (test::is_emulated()) GTEST_SKIP() << "the emulator needs descriptors of its own";
    using qel::reference::send::max_control_connections;
    const test::sender source;
    const auto count_is = [&](std::size_t count) {
        return eventually([&] { return QELlib_send_get_no_connections(source, 0) == static_cast<int>(count); });
    };
    // One after the other, as a crowd of receivers would push out those that had not yet introduced themselves.
    std::list<raw_receiver> held;
    for (std::size_t i = 1; i <= max_control_connections; ++i) {
        held.emplace_back("127.0.0.1", source.port()).send_text(test::current_versions);
        // Waiting for each to be counted means that none is still unintroduced when the next
        // connects.
        ASSERT_TRUE(count_is(i));
    }

    const raw_receiver refused("127.0.0.1", source.port());
    EXPECT_TRUE(refused.is_closed_eventually());
    held.pop_front();
    ASSERT_TRUE(count_is(max_control_connections - 1));
    // This constructor completes the whole greeting and enables streams, so it fails the test if
    // the freed place wasn't given out.
    const raw_receiver next(source);
    EXPECT_TRUE(next.has_nothing_from(source));
}

// Two hosts are needed because connections from the sender's own machine aren't held to the limit
// per address. Host b fills its allowance, then host a goes past the same number.
TEST(send_server, leaves_other_addresses_room_beyond_the_connections_of_one) {
    using qel::reference::send::max_control_connections_per_address;
    const test::two_hosts hosts;
    const std::unique_ptr<test::sender> source = hosts.a.run([] { return std::make_unique<test::sender>(); });
    const std::string at = test::two_hosts::address_a();
    const auto count_is = [&](std::size_t count) {
        return eventually([&] { return QELlib_send_get_no_connections(*source, 0) == static_cast<int>(count); });
    };
    const auto from = [&](const test::host& machine) {
        return machine.run([&] { return std::make_unique<raw_receiver>(at.c_str(), source->port()); });
    };
    std::list<std::unique_ptr<raw_receiver>> remote;
    for (std::size_t i = 1; i <= max_control_connections_per_address; ++i) {
        remote.push_back(from(hosts.b));
        remote.back()->send_text(test::current_versions);
        ASSERT_TRUE(count_is(i));
    }
    // The temporary has sent nothing, and with the address full of introduced receivers there is
    // none to push out in its favour.
    EXPECT_TRUE(from(hosts.b)->is_closed_eventually()) << "the newest of a full address";

    // Processes of the sender's own machine count only in the sender's total.
    std::list<std::unique_ptr<raw_receiver>> local;
    for (std::size_t i = 1; i <= max_control_connections_per_address + 2; ++i) {
        local.push_back(from(hosts.a));
        local.back()->send_text(test::current_versions);
        ASSERT_TRUE(count_is(max_control_connections_per_address + i));
    }

    // One of the address's connections that has not introduced itself gives way to the newest.
    remote.pop_front();
    // With a limit of M per address, M - 1 remote and M + 2 local receivers remain, which makes 2M
    // + 1.
    ASSERT_TRUE(count_is(2 * max_control_connections_per_address + 1));
    // This takes the address's last place without introducing itself. The next connection pushes
    // it out, and once that one introduces itself the count is 2M + 2.
    const auto waiting = from(hosts.b);
    const auto newest = from(hosts.b);
    newest->send_text(test::current_versions);
    EXPECT_TRUE(count_is(2 * max_control_connections_per_address + 2));
    EXPECT_TRUE(waiting->is_closed_eventually());
    EXPECT_TRUE(newest->read_text().starts_with("<qel_version"));
}

/// A sender on host-a and the receivers that host-b opens to it, which count its connections.
struct receivers_of_one_address {
    // Declared first, so that the hosts exist before the sender is created on one of them and
    // outlast it.
    test::two_hosts hosts;
    std::unique_ptr<test::sender> source = hosts.a.run([] { return std::make_unique<test::sender>(); });
    std::string at = test::two_hosts::address_a();

    // Polls, since the sender counts a receiver only after handling its introduction.
    [[nodiscard]] bool count_is(std::size_t count) const {
        return eventually([&] { return QELlib_send_get_no_connections(*source, 0) == static_cast<int>(count); });
    }
    std::unique_ptr<raw_receiver> connect() const {
        return hosts.b.run([&] { return std::make_unique<raw_receiver>(at.c_str(), source->port()); });
    }
    /// One that asks for nothing.
    std::unique_ptr<raw_receiver> idle() const {
        std::unique_ptr<raw_receiver> made = connect();
        made->send_text(test::current_versions);
        return made;
    }
    /// One that asks for video as soon as it has connected.
    std::unique_ptr<raw_receiver> viewer() const {
        std::unique_ptr<raw_receiver> made = idle();
        made->send_text("<qel_enabled_streams video='true'/>");
        return made;
    }
    /// Opens `count` viewers or idle ones beside `held` connections, each counted as it comes.
    std::list<std::unique_ptr<raw_receiver>> open(std::size_t count, std::size_t held, bool as_viewers) const {
        // The held argument must equal the number already counted, because each step waits for
        // exactly held + i. ASSERT macros need a void function, so a miss is recorded with
        // ADD_FAILURE and the shorter list returned; callers check HasFailure.
        std::list<std::unique_ptr<raw_receiver>> made;
        for (std::size_t i = 1; i <= count; ++i) {
            made.push_back(as_viewers ? viewer() : idle());
            if (!count_is(held + i)) {
                ADD_FAILURE() << "receiver " << i << " of " << count << " beside " << held << " was not counted";
                break;
            }
        }
        return made;
    }
};

// Viewers and idle receivers draw on separate allowances. Viewers fill theirs first, then the idle
// ones must still get their full number, and after that even a new connection is refused.
TEST(send_server, keeps_the_receivers_of_one_address_that_ask_for_a_stream_beyond_those_that_ask_for_nothing) {
    using qel::reference::send::max_control_connections_per_address;
    using qel::reference::send::max_streaming_connections_per_address;
    const receivers_of_one_address b;
    // A process that shows one source many times over.
    const auto viewers = b.open(max_streaming_connections_per_address, 0, true);
    ASSERT_FALSE(HasFailure());
    // Beside them, the address may still hold as many that ask for nothing, and no more.
    const auto idle = b.open(max_control_connections_per_address, max_streaming_connections_per_address, false);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(b.connect()->is_closed_eventually()) << "the newest of a full address";
}

TEST(send_server, gives_a_receiver_the_streaming_slot_that_frees_after_it_asked_for_a_stream) {
    using qel::reference::send::max_control_connections_per_address;
    using qel::reference::send::max_streaming_connections_per_address;
    const receivers_of_one_address b;
    // The viewers aren't const, as one is dropped below to free a streaming slot.
    auto viewers = b.open(max_streaming_connections_per_address, 0, true);
    ASSERT_FALSE(HasFailure());
    // A receiver that connects again while its old connection still ends, as all of a process's do when their
    // transport broke.
    const std::unique_ptr<raw_receiver> again = b.viewer();
    // With the streaming slots full, the extra viewer is kept all the same, in a place meant for
    // those that ask for nothing.
    ASSERT_TRUE(b.count_is(max_streaming_connections_per_address + 1));
    viewers.pop_front();
    ASSERT_TRUE(b.count_is(max_streaming_connections_per_address));
    // It streams, so all the slots of those that ask for nothing are free again.
    const auto idle = b.open(max_control_connections_per_address, max_streaming_connections_per_address, false);
}

TEST(send_server, short_texts_get_through_while_their_address_holds_all_it_may) {
    const test::sender source;
    const raw_receiver controller(source);
    // Each long text holds room for twice what has come of it, up to its length: three hold all but a few KiB of the
    // address's share.
    const wire::message_ptr long_text = wire::metadata_info{0, std::string((16 << 20) - 1024, 'x')}.to_message();
    std::list<raw_receiver> senders_of_halves;
    for (int i = 0; i < 3; ++i) {
        const raw_receiver& each = senders_of_halves.emplace_back(source);
        each.write(long_text->header().bytes());
        each.write(std::as_const(*long_text).info());
        // One byte more than 8 MiB, doubled, exceeds the text's length, so each connection
        // reserves room for the whole text. Three of them come to about 3 KiB less than 48 MiB.
        each.write(std::as_const(*long_text).payload().first((8 << 20) + 1));
    }
    const auto share = memory::address_shares::process().of(asio::ip::make_address("127.0.0.1"));
    ASSERT_TRUE(eventually([&] { return share->held() > memory::address_share_bytes - (4 << 10); }));

    controller.send_text("<ptz_zoom value='0.5'/>");
    EXPECT_EQ(source.capture(), "<ptz_zoom value='0.5'/>");
    const raw_receiver another(source);
    another.send_text("<long>" + std::string(100 << 10, 'y') + "</long>");
    // A text that finds no room costs its sender the connection.
    EXPECT_TRUE(another.is_closed_eventually());

    senders_of_halves.clear();
    EXPECT_TRUE(eventually([&] { return share->held() == 0; }));
}

// Queues nine large texts and a small one without reading any. The oldest must give way, both when
// every large text comes from its own address and when one address sends them all.
TEST(send_status, keeps_the_newest_texts_for_the_host_that_fit_in_the_sender_and_their_address) {
    memory::peer_budget budget(std::size_t{1} << 30);
    memory::address_shares shares(memory::address_share_bytes, budget);
    const std::string large = "<x>" + std::string(16 << 20, 'a') + "</x>";
    for (const int addresses : {9, 1}) {
        qel::reference::send::send_status status;
        std::vector<std::shared_ptr<memory::budget_share>> from;
        // The remainder gives nine different addresses in the first round and a single one in the
        // second.
        for (int i = 0; i < 9; ++i) from.push_back(shares.of(asio::ip::address_v4(0x0a000001 + i % addresses)));
        for (int i = 0; i < 9; ++i) status.on_metadata(i, large, from[i]);
        status.on_metadata(9, "<small/>", from[0]);
        std::size_t bytes = 0;
        std::vector<std::int64_t> timecodes;
        while (const auto waiting = status.capture(0)) {
            bytes += waiting->text.size();
            timecodes.push_back(waiting->timecode);
        }
        EXPECT_LE(bytes, memory::peer_share_bytes) << addresses;
        // The lower bound shows that no more was dropped than necessary: one more large text would
        // not have fitted. Two large texts and the small one are 32 MiB and 22 bytes.
        EXPECT_GT(bytes, memory::peer_share_bytes - large.size() - 8) << addresses;
        EXPECT_EQ(timecodes, (std::vector<std::int64_t>{7, 8, 9})) << addresses;
        // Checked while the status and the shares still exist, so it is taking the texts out that
        // returned their memory.
        EXPECT_EQ(budget.held(), 0U);
    }

    // A short text needs no room of its address's.
    const auto full = shares.of(asio::ip::make_address("10.0.1.1"));
    ASSERT_TRUE(full->try_take(memory::address_share_bytes));
    qel::reference::send::send_status status;
    // A null share means that the text isn't charged to an address. The next text names a share
    // that is used up, so even its four characters are dropped, without disturbing the one already
    // waiting.
    status.on_metadata(1, "<ptz_zoom value='1'/>", nullptr);
    status.on_metadata(2, "<x/>", full);
    const auto waiting = status.capture(0);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->text, "<ptz_zoom value='1'/>");
    EXPECT_FALSE(status.capture(0)) << "a text for which its address has no room";
}

TEST(send_server, ten_mebibytes_of_text_arrive_whole_in_both_directions) {
    const test::sender source;
    const raw_receiver receiver(source);
    std::string text = "<big>";
    // Mapping the pattern to the letters a to z keeps markup characters out, so the text stays
    // well formed.
    for (const std::uint8_t byte : test::patterned_bytes(10 << 20)) text += static_cast<char>('a' + byte % 26);
    text += "</big>";
    source.send_text(text);
    // Compared as a plain condition, so that a mismatch doesn't print ten mebibytes.
    EXPECT_TRUE(receiver.read_text() == text);
    receiver.send_text(text);
    EXPECT_TRUE(source.capture() == text);
}

// One receiver takes audio, the other takes low quality video and sets the tally. The counts and
// echoes are checked with both connected and again after the second has gone.
TEST(send_server, tally_and_stream_counts_follow_the_receivers) {
    const test::sender source;
    QELlib_tally_t tally{};
    EXPECT_TRUE(QELlib_send_get_tally(source, &tally, 0));
    // The first call has handed out the current state. With nothing changed since, this one waits
    // a millisecond and reports false.
    EXPECT_FALSE(QELlib_send_get_tally(source, &tally, 1));

    // Turning text off doesn't stop tally echoes, which this receiver goes on to read.
    const raw_receiver watching(source, "audio='true' text='false'");
    raw_receiver mixer(source);
    mixer.tell(source, "<qel_video quality='low'/>");
    mixer.send_text("<qel_tally on_program='true'/>");
    EXPECT_EQ(watching.read_text(), echo("true", "false"));
    EXPECT_TRUE(QELlib_send_get_tally(source, &tally, 0));
    EXPECT_TRUE(tally.on_program && !tally.on_preview);
    // Each starts as the opposite of what is expected, so a value that isn't filled in fails.
    bool low = false, high = true, audio = false;
    EXPECT_EQ(QELlib_C905F8CF_126D_4094_9173_0D8306BE7E37(source, &low, &high, &audio, 0), 2);
    EXPECT_TRUE(low && !high && audio);

    const QELlib_tally_t next_up{false, true};
    // Setting the same tally twice must produce one echo. The receiver reads true and true once,
    // from the mixer's program and the host's preview, then false and true when the mixer leaves,
    // and never sees the switched-off text.
    for (int i = 0; i < 2; ++i) QELlib_send_set_tally(source, &next_up);
    source.send_text("<switched_off/>");
    mixer.close();
    EXPECT_EQ(watching.read_text(), echo("true", "true"));
    EXPECT_EQ(watching.read_text(), echo("false", "true"));
    QELlib_send_status_t status = source.status();
    EXPECT_EQ(std::tuple(status.connection_count, status.low_video_receivers, status.audio_receivers),
              std::tuple(1, 0, 1));

    // The main thread waits without a time limit while another calls the same function with a null
    // status. If nothing ended that wait, the test would hang rather than fail.
    const std::jthread waker([&] { QELlib_1D058E94_50A1_4EDD_8EC1_F462375D6D2D(source, nullptr, 0); });
    EXPECT_TRUE(QELlib_1D058E94_50A1_4EDD_8EC1_F462375D6D2D(source, &status, QELlib_timeout_infinite));
}

// Two hundred tally changes pile up behind a text that one receiver hasn't read. That receiver
// must stay connected, and the last echo it gets must show the final state; how many echoes come
// before isn't checked.
TEST(send_server, a_tally_that_flickers_closes_no_receiver_and_ends_right) {
    const test::sender source;
    const raw_receiver busy(source), flickering(source, "text='false'");
    // More than the sockets hold, so that all that follows has to wait.
    source.send_text("<big>" + std::string(12 << 20, 'x') + "</big>");
    for (int i = 0; i < 100; ++i) {
        flickering.send_text("<qel_tally on_program='true'/>");
        flickering.send_text("<qel_tally on_program='false'/>");
    }
    // Waits until the final tally has been handled, so its echo is queued ahead of the end text.
    flickering.tell(source, "<qel_tally on_preview='true'/>");
    source.send_text("<end/>");

    std::string last;
    // The loop keeps the text before the end marker and stops the test if the connection closes.
    for (std::string text; (text = busy.read_text()) != "<end/>"; last = text) ASSERT_NE(text, "closed");
    EXPECT_EQ(last, echo("false", "true"));
}

// One receiver never reads while sixty frames of 1 MiB are sent, far more than its socket takes.
// The other reads each frame as it comes and must find every timecode in turn.
TEST(send_server, a_receiver_that_stops_reading_is_closed_and_another_misses_nothing) {
    const test::sender source;
    const raw_receiver stopped(source), healthy(source);
    test::bytes data = test::inter_coded_frame(true, 1 << 20);
    QELlib_video_frame_v2_t frame = test::video_frame(fourcc::H264, 1920, 1080, data);
    for (; frame.timecode < 60; ++frame.timecode) {
        QELlib_send_send_video_v2(source, &frame);
        ASSERT_EQ(test::video_info_of(healthy.read()).timecode, frame.timecode);
    }
    EXPECT_TRUE(stopped.is_closed_eventually());
    // The healthy receiver is the one that remains.
    EXPECT_TRUE(eventually([&] { return QELlib_send_get_no_connections(source, 0) == 1; }));
}

TEST(send_server, keeps_accepting_after_descriptors_ran_out) {
    if (test::is_emulated()) GTEST_SKIP() << "the emulator needs descriptors of its own";
    // The sender's threads meet new types for a while after it starts, and none can be checked without a descriptor.
    if (test::checks_virtual_calls()) GTEST_SKIP() << "the check of virtual calls needs descriptors of its own";
    const test::sender source;
    const raw_receiver first(source);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Sixteen above the present use is soon exhausted, and the sender that is already running
    // keeps the descriptors it has.
    limit.rlim_cur = test::descriptor_count() + 16;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    // New entries go to the front, so when dup fails the empty one is at the front and the back
    // holds the oldest real descriptor. Dropping the back frees just one, which the next
    // receiver's own socket uses.
    std::list<lib::descriptor> hoard;
    while (hoard.emplace_front(::dup(2))) continue;

    // A waiting accept has its descriptor already, so at the latest the one after it fails.
    hoard.pop_back();
    // It never introduces itself, so the wait after it isn't expected to succeed; it gives the
    // sender half a second in which to run out of descriptors.
    const raw_receiver second;
    (void)eventually([&] { return QELlib_send_get_no_connections(source, 0) == 2; }, std::chrono::milliseconds(500));
    hoard.clear();
    // Its greeting must work in full once descriptors are available again, which shows that the
    // failed accept didn't end the sender's listening.
    const raw_receiver third(source);
}

TEST(send_server, destroy_under_churn_leaves_no_thread_or_descriptor) {
    // Sanitizers start a thread of their own with the first other one.
    std::thread([] {}).join();
    // Measured before the first sender exists, as everything that the ten rounds start has to be
    // gone at the end.
    const std::size_t threads = test::thread_count(), descriptors = test::descriptor_count();
    // Outlives each round's sender, so an asynchronous send can't be left reading from freed
    // memory.
    test::bytes picture = test::patterned_bytes(64 * 32 * 2);
    const QELlib_video_frame_v2_t frame = test::video_frame(fourcc::UYVY, 64, 32, picture);
    for (int round = 0; round < 10; ++round) {
        test::sender source;
        // Copied for the visitors, which go on connecting while the sender is being destroyed.
        const std::uint16_t port = source.port();
        std::atomic<int> visits = 0;
        std::list<std::jthread> visitors;
        for (int i = 0; i < 3; ++i)
            visitors.emplace_back([&visits, port](const std::stop_token& stop) {
                while (!stop.stop_requested()) {
                    const raw_receiver visitor("127.0.0.1", port);
                    visitor.send_text(test::current_versions);
                    visitor.send_text("<qel_enabled_streams video='true'/>");
                    visitor.send_text("<qel_tally on_program='true'/>");
                    if (visitor.read()) ++visits;
                }
            });
        // More than twenty visits prove that connections are coming and going when the sender is
        // destroyed.
        ASSERT_TRUE(eventually([&] {
            QELlib_send_send_video_async_v2(source, &frame);
            return visits > 20;
        }));
        // Destroyed first, on purpose: the visitors are stopped and joined only afterwards, so
        // connections arrive in the middle of the shutdown.
        source.destroy();
        visitors.clear();
    }
    // Threads are given time to disappear, while descriptors must already be back to the former
    // number.
    EXPECT_TRUE(eventually([&] { return test::thread_count() <= threads; }));
    EXPECT_EQ(test::descriptor_count(), descriptors);
}

// A second sender of the same name and one with a name of 250 characters both come back null.
// Destroying the first frees its name and its port at once.
TEST(send_creation, a_name_is_unique_and_a_port_is_used_again) {
    test::sender first;
    EXPECT_STREQ(QELlib_send_get_source_name(first)->name, "BOX (source)");
    EXPECT_EQ(test::sender(), nullptr);
    const std::string too_long(250, 'x');
    const QELlib_send_create_t settings{too_long.c_str(), nullptr, false, false};
    EXPECT_EQ(QELlib_send_create(&settings), nullptr);

    first.destroy();
    EXPECT_EQ(test::sender().port(), 5961);
}

TEST(send_creation, a_sender_or_routing_object_that_is_not_made_says_why_in_the_log) {
    // The log setting has to be in place when a process starts, so the body runs in a new one and
    // the calling process returns here.
    if (test::ran_in_fresh_process({{"qel.log.enable", "true"}})) return;
    const test::sender first;
    EXPECT_EQ(test::sender(), nullptr);
    const QELlib_routing_create_t taken{"source", nullptr};
    // Routing objects share their names with senders, so a sender called source blocks a routing
    // object of that name.
    EXPECT_EQ(QELlib_routing_create_v2(&taken, R"({"qel": {"machinename": "box"}})"), nullptr);
    EXPECT_EQ(QELlib_routing_create_v2(nullptr, nullptr), nullptr);

    // Includes the process id, so it must be put together in the process that writes the log.
    const std::string log_path = lib::temp_dir() + "qel_log_" + std::to_string(::getpid()) + ".txt";
    for (const char* line :
         {R"([qels|source] [error] no sender "source" was created: the source name is taken)",
          R"([qels|source] [error] no routing object "source" was created: the source name is taken)",
          R"([qels] [error] no routing object "" was created: it was given no settings)"})
        EXPECT_TRUE(eventually([&] { return test::read_file(log_path).find(line) != std::string::npos; })) << line;
}

// Occupies the default port with a listening socket on all addresses and expects the sender to
// move on to 5962.
TEST(send_creation, leaves_a_port_to_another_process_that_listens_on_it) {
    // As a sender of another process opens it.
    const lib::descriptor other(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(test::sender_port), .sin_addr{}, .sin_zero{}};
    ASSERT_EQ(::setsockopt(other.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
    ASSERT_EQ(::bind(other.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Needed for the test: on Linux two sockets that both set SO_REUSEADDR can bind the same port
    // as long as neither listens.
    ASSERT_EQ(::listen(other.get(), 1), 0);
    EXPECT_EQ(test::sender().port(), test::sender_port + 1);
}

TEST(send_creation, a_null_handle_gives_neutral_results) {
    // Starts with a length of 1 and a tally of true, so the checks below prove that a call with a
    // null handle resets its outputs and doesn't just return.
    QELlib_metadata_frame_t text{1, 2, nullptr};
    QELlib_tally_t tally{true, true};
    EXPECT_EQ(QELlib_send_capture(nullptr, &text, 10), QELlib_frame_type_none);
    EXPECT_FALSE(QELlib_send_get_tally(nullptr, &tally, 10));
    EXPECT_TRUE(text.length == 0 && !tally.on_program);
    EXPECT_FALSE(QELlib_send_set_tally(nullptr, &tally));
    EXPECT_FALSE(QELlib_send_wait_for_keyframe_request(nullptr, 10, nullptr));
    EXPECT_FALSE(QELlib_routing_clear(nullptr));
    EXPECT_EQ(QELlib_send_get_q_factor(nullptr, nullptr), -1);
    EXPECT_EQ(QELlib_routing_get_source_name(nullptr), nullptr);
    EXPECT_EQ(QELlib_routing_create(nullptr), nullptr);
    QELlib_send_send_video(nullptr, nullptr);
    // Passes if it returns, as do the frames sent to a null handle above.
    QELlib_send_destroy(nullptr);
}

// Follows a routing object from no target to a target and back, seen by receivers that connect
// before, during and after. The target must reach those already connected and also those that come
// later.
TEST(send_routing, tells_present_and_future_receivers_where_to_go) {
    const QELlib_routing_create_t settings{"router", nullptr};
    const std::unique_ptr<QELlib_routing_instance_type, void (*)(QELlib_routing_instance_t)> routing(
        QELlib_routing_create(&settings), QELlib_routing_destroy);
    // What comes after the greeting waits for the receiver to introduce itself.
    const auto connect = [] {
        raw_receiver receiver;
        // Reads two texts of the greeting, so the first text a caller reads is the routing
        // element.
        for (int i = 0; i < 2; ++i) receiver.read();
        receiver.send_text(test::current_versions);
        return receiver;
    };
    const raw_receiver early = connect();
    EXPECT_EQ(early.read_text(), "<qel_routing/>");
    // Waits up to a minute for the count to become available.
    EXPECT_EQ(QELlib_routing_get_no_connections(routing.get(), 60'000), 1);

    // It offers no transports, so the black picture comes here at once.
    early.send_text("<qel_enabled_streams video='true' vrq_skip_block='1' vrq_short_dc='1' video_tcp_port_v1='9'/>");
    // The receiver's next read below is the new target, so one picture is sent and no stream of
    // them.
    const wire::video_info black = test::video_info_of(early.read());
    EXPECT_EQ(std::tuple(black.width, black.height, black.aspect_ratio), std::tuple(16, 8, 16.0F / 9));

    const QELlib_source_t target{"B (<1>)", nullptr};
    const std::string element = R"x(<qel_routing name="B (&lt;1&gt;)" ip="" version="embedded_v4"/>)x";
    char extra[] = "<extra/>";
    const QELlib_metadata_frame_t text{0, 5, extra};
    QELlib_routing_change(routing.get(), &target);
    QELlib_routing_add_connection_metadata(routing.get(), &text);
    const raw_receiver late = connect();
    // Early gets both as changes and late gets them on connecting, in the same order: the routing
    // element, then the extra text. The name's angle brackets arrive escaped.
    for (const raw_receiver* receiver : {&early, &late}) {
        EXPECT_EQ(receiver->read_text(), element);
        EXPECT_EQ(receiver->read_text(), extra);
    }

    QELlib_routing_clear_connection_metadata(routing.get());
    // Connects after the extra text was removed but before the target is cleared. It must
    // therefore read the target and then the empty element, with no extra text between them.
    const raw_receiver last = connect();
    QELlib_routing_clear(routing.get());
    EXPECT_EQ(last.read_text(), element);
    for (const raw_receiver* receiver : {&early, &last}) EXPECT_EQ(receiver->read_text(), "<qel_routing/>");
}

}  // namespace
