/*
 * Checks the limits on memory that messages from senders may hold in a receiver. The first two
 * tests work on the parts directly: a queue charges its messages to a room and to the current
 * sender's share, and both limits follow the size of the pictures. The fixture then runs real
 * receivers against several senders at one address, directly and through a routed hop, and shows
 * that they all draw on one share while short texts and another address still get through.
 */
#include <gmock/gmock.h>

#include <list>
#include <thread>

#include "core/memory/peer_budget.h"
#include "recv/input/message_queue.h"
#include "tests/recv/raw_sender.h"
#include "tests/support/hosts.h"
#include "tests/support/receiver.h"

namespace {

using namespace test;
using qel::reference::recv::message_queue;
using qel::reference::recv::message_room;

TEST(message_queue, holds_all_but_short_messages_in_their_senders_share_as_well_as_in_the_room) {
    memory::budget_share room(1 << 20);
    message_room where{room};
    where.change_sender(std::make_shared<memory::budget_share>(250'000));
    // Watches the share without owning it, so that the test can tell when the last charge on it
    // has gone.
    const std::weak_ptr<memory::budget_share> first_sender = where.sender;
    message_queue queue(where);
    std::vector<wire::message_ptr> displaced;
    const wire::message_ptr long_text = text_message(std::string(100'000, 'x')), short_text = text_message("<a/>");
    const std::size_t long_size = long_text->header().message_size(), short_size = short_text->header().message_size();

    for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue.push(short_text, displaced));
    {
        // Fills the sender's share from outside the queue until the end of this block, where the
        // charge is released and the pushes below can succeed.
        const memory::budget_charge other_link(*where.sender, where.sender->most());
        EXPECT_FALSE(queue.push(long_text, displaced));
        EXPECT_TRUE(displaced.empty()) << "what other links hold is not the queue's to let go";
    }
    // The third push finds 200,000 bytes and more in use and lets one long text go. The ten short
    // ones are older but stay, as dropping them would free nothing in the share; hence the 12
    // messages further down.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.push(long_text, displaced));
    EXPECT_EQ(displaced, std::vector{long_text}) << "the oldest of those in the sender's share gives way";
    EXPECT_EQ(where.sender->held(), 2 * long_size) << "short messages take none of it";
    EXPECT_EQ(room.held(), 2 * long_size + 10 * short_size);
    EXPECT_FALSE(queue.push(text_message(std::string(300'000, 'x')), displaced));
    EXPECT_EQ(queue.size(), 12U) << "a message that its sender's share could never hold displaces none";

    // The next link's sender: the messages that wait keep the share that they were charged to.
    where.change_sender(std::make_shared<memory::budget_share>(250'000));
    // The room has moved on to the next sender, so it is the queue's charges that keep the first
    // share alive.
    EXPECT_FALSE(first_sender.expired());
    EXPECT_TRUE(queue.push(long_text, displaced));
    EXPECT_EQ(where.sender->held(), long_size);
    // The test still owns the message through long_text and displaced, yet both shares return to
    // zero: a charge belongs to the place in the queue, not to the message.
    queue.clear();
    EXPECT_TRUE(first_sender.expired());
    EXPECT_EQ(where.sender->held(), 0U);
    EXPECT_EQ(room.held(), 0U);
}

TEST(message_room, widens_the_room_and_the_senders_share_for_the_pictures_of_its_stream) {
    constexpr std::size_t base = 24 << 20, widest = 150 << 20, eight_k = 8192 * 4320;
    memory::budget_share room(base, memory::own_room, widest);
    const auto sender = std::make_shared<memory::budget_share>(base, memory::peer_budget::process(), widest);
    message_room where{room};
    where.change_sender(sender);
    // Worked through for 7680x4320, 33,177,600 pixels: the room grows by three times that to
    // 124,698,624 bytes, while four times that would take the sender to 157,876,224, just over the
    // widest 157,286,400, so it is capped. The largest sizes must be limited before they are
    // multiplied. As all cases use one room, the smaller ones also show that it narrows again, and
    // the last one sets what the next sender inherits.
    const std::tuple<const char*, std::int32_t, std::int32_t, std::size_t> cases[] = {
        {"7680x4320", 7680, 4320, 7680 * 4320},
        {"larger than any picture that is decoded", INT32_MAX, INT32_MAX, eight_k},
        {"no picture", -1, 4320, 0},
        {"1920x1080", 1920, 1080, 1920 * 1080},
    };
    for (const auto& [name, width, height, pixels] : cases) {
        SCOPED_TRACE(name);
        where.follow_pictures(width, height);
        EXPECT_EQ(room.most(), base + 3 * pixels);
        EXPECT_EQ(sender->most(), std::min(widest, base + 4 * pixels));
    }

    // The next link's sender is widened as the one before, which is narrowed again.
    const auto next = std::make_shared<memory::budget_share>(base, memory::peer_budget::process(), widest);
    where.change_sender(next);
    EXPECT_EQ(std::pair(sender->most(), next->most()), std::pair(base, base + 4 * 1920 * 1080));
}

/// Posing senders at one address of host b, and an honest one at the other; the receivers are on host a.
class senders_at_one_address : public testing::Test {
protected:
    static std::string at(int link, std::uint16_t port) {
        return two_hosts::address_b(link) + ':' + std::to_string(port);
    }

    std::unique_ptr<receiver> receive(const std::string& url) const {
        return hosts.a.run([&] { return std::make_unique<receiver>(receiver_settings{.url = url}); });
    }

    /// The header and half the body of a video message of 24 MiB, for which the receiver holds its info block and room
    /// for 16 MiB of payload.
    static void send_half_of_a_large_picture(const raw_link& link) {
        bytes half = wire_bytes(video_message(picture_info(), bytes(24 << 20, 0)));
        // About 12 MiB arrive and the rest never does, so the message stays unfinished and its
        // memory stays held while the link is open.
        half.resize(half.size() / 2);
        link.send_bytes(half);
    }
    // The message with an empty payload is built just to learn the size of the info block.
    const std::size_t held_for_a_half = (std::size_t{16} << 20) + video_message(picture_info(), {})->info().size();

    // Comes before the senders, which are created on its host b and have to be destroyed before
    // it.
    const two_hosts hosts{2};
    const raw_sender posing = hosts.b.run([] { return raw_sender(5961); });
    const raw_sender next_hop = hosts.b.run([] { return raw_sender(5962); });
    const raw_sender honest = hosts.b.run([] { return raw_sender(5970); });
    // The share is looked up in the process-wide table by address without a port, so links to
    // ports 5961 and 5962 count towards the same one.
    const std::shared_ptr<memory::budget_share> share =
        memory::address_shares::process().of(asio::ip::make_address(two_hosts::address_b()));
};

TEST_F(senders_at_one_address, hold_at_most_its_share_through_every_receiver_and_route_while_others_are_served) {
    // The test's arithmetic rests on these two: two unfinished pictures fit into the share and a
    // third doesn't.
    ASSERT_LT(2 * held_for_a_half, memory::address_share_bytes);
    ASSERT_GT(3 * held_for_a_half, memory::address_share_bytes);
    // Other holders may already have charges in the process, so the check below compares the
    // growth.
    const std::size_t held_before = memory::peer_budget::process().held();
    std::list<std::unique_ptr<receiver>> cameras;
    // A list, because the references and pointers taken to its links must survive later additions.
    std::list<raw_link> links;
    for (int i = 0; i < 3; ++i) {
        cameras.push_back(receive(at(0, 5961)));
        links.push_back(posing.accept());
        links.back().read_greeting();
    }
    // Sends the first receiver on to a second sender at the same address, which gives it another
    // link. The raw string needs its own delimiter since the text contains a bracket followed by a
    // quote.
    links.front().send(R"x(<qel_routing name="HOST (Hop1)" ip=")x" + at(0, 5962) + R"("/>)");
    const raw_link& hop = links.emplace_back(next_hop.accept());
    hop.read_greeting();

    // The first receiver and its next hop fill the address's share; the second receiver finds no room.
    const std::vector<const raw_link*> holding{&links.front(), &hop};
    for (std::size_t i = 0; i < holding.size(); ++i) {
        send_half_of_a_large_picture(*holding[i]);
        // Waiting for the exact amount after each half makes sure that the share is full before
        // the second receiver asks for room.
        ASSERT_TRUE(eventually([&] { return share->held() == (i + 1) * held_for_a_half; })) << i;
    }
    send_half_of_a_large_picture(*std::next(links.begin()));
    // With no room for its picture, the second receiver drops the link and calls again; the share
    // must not have changed by then.
    const raw_link& again = links.emplace_back(posing.accept());  // the second receiver comes back
    again.read_greeting();
    EXPECT_EQ(share->held(), 2 * held_for_a_half);
    EXPECT_LE(memory::peer_budget::process().held() - held_before, memory::address_share_bytes);

    // While the address holds all it may, its senders' short texts get through, and a sender elsewhere is served.
    again.send("<mark/>");
    EXPECT_STREQ((*std::next(cameras.begin()))->metadata()->data, "<mark/>");
    const std::unique_ptr<receiver> camera = receive(at(1, 5970));
    const raw_link elsewhere = honest.accept();
    elsewhere.read_greeting();
    // At over 1 MiB this is no short message, so it needs room of its own, which the other address
    // still has.
    const std::string long_text = "<long>" + std::string(1 << 20, 'y') + "</long>";
    elsewhere.send(long_text);
    EXPECT_EQ(camera->metadata()->data, long_text);

    // Closes the test's end of all links, after which the unfinished pictures have to give back
    // what they held.
    links.clear();
    EXPECT_TRUE(eventually([&] { return share->held() == 0; }));
}

}  // namespace
