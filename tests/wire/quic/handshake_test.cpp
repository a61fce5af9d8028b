#include "wire/quic/protocol/handshake.h"

#include <gmock/gmock.h>

#include <map>

#include "tests/support/bytes.h"

namespace {

using namespace wov_quic::details;
using test::bytes;
using test::from_hex;
using wov_quic::byte_view;
constexpr packet_level initial = packet_level::initial, application = packet_level::application;

std::string repeat(const std::string& hex, std::size_t count) { return count == 0 ? "" : hex + repeat(hex, count - 1); }

std::string to_hex(byte_view data) {
    std::string text;
    for (const std::uint8_t byte : data) text += {"0123456789abcdef"[byte >> 4], "0123456789abcdef"[byte & 15]};
    return text;
}

/// A message around a body of less than 256 bytes.
std::string message(const std::string& type, const std::string& body) {
    return type + "0000" + to_hex(bytes{static_cast<std::uint8_t>(from_hex(body).size())}) + body;
}

const std::string preamble = "0302" + repeat("00", 32) + "00 0000 01 00";
const std::string alpn_ab = "0010 0005 0003 02 6162";
const std::string parameters = "0039 0002 aabb";
const std::string good_client_initial = message("01", preamble + "000f" + alpn_ab + parameters);
const std::string good_server_initial = message("03", "00" + repeat("11", 32) + "000000");
const std::string good_server_handshake =
    message("04", repeat("22", 32) + "0300 0f00 000000" + alpn_ab + parameters + "000000");
const std::string good_client_finished = "02 000004 01000000";

struct peer final : handshake::host {
    explicit peer(side own, std::vector<std::string> protocols = {"ab"}) : steps(own, std::move(protocols), *this) {}

    bytes local_parameters() override { return {0xaa, 0xbb}; }
    bool accept_parameters(byte_view received) override { return to_hex(received) == "aabb"; }
    bool install_key(packet_level level, direction use, const secret& from) override {
        return keys.emplace(std::pair(level, use), to_hex(from)).second;
    }
    bool send(packet_level level, byte_view data) override {
        sent[level].assign(data.begin(), data.end());
        return true;
    }

    bool receive_bytewise(packet_level level, const std::string& hex) {
        return std::ranges::all_of(from_hex(hex), [&](const std::uint8_t& byte) {
            return steps.receive(level, {&byte, 1});
        });
    }
    std::string key(packet_level level, direction use) { return keys.contains({level, use}) ? keys[{level, use}] : ""; }

    handshake steps;
    std::map<packet_level, bytes> sent;
    std::map<std::pair<packet_level, direction>, std::string> keys;
};

TEST(quic_handshake, client_speaks_the_known_bytes) {
    peer client(side::client, {"x", "ab"});
    ASSERT_TRUE(client.steps.start("::1"));
    const std::string server_name = "0000 0008 0006 00 0003 3a3a31";
    EXPECT_EQ(client.sent[initial],
              from_hex("01 000046" + preamble + "001d" + server_name + "0010 0007 0005 0178 026162" + parameters));

    ASSERT_TRUE(client.receive_bytewise(initial, good_server_initial));
    EXPECT_FALSE(client.steps.is_complete());
    ASSERT_TRUE(client.receive_bytewise(packet_level::handshake, good_server_handshake));
    EXPECT_TRUE(client.steps.is_complete());
    EXPECT_EQ(client.steps.protocol(), "ab");
    EXPECT_EQ(client.sent[packet_level::handshake], from_hex(good_client_finished));
    for (const direction use : {direction::read, direction::write}) {
        EXPECT_EQ(client.key(packet_level::handshake, use), repeat("11", 32));
        EXPECT_EQ(client.key(application, use), repeat("22", 32));
    }
    EXPECT_TRUE(client.steps.receive(application, from_hex("05 000001 77 05 000000"))) << "tickets are ignored";
}

TEST(quic_handshake, server_speaks_the_known_bytes) {
    peer server(side::server, {"y", "ab", "x"});
    const std::string offer_to_resume = "0023 0001 77";
    ASSERT_TRUE(server.receive_bytewise(
        initial, message("01", preamble + "0016 0010 0007 0005 0178 026162" + offer_to_resume + parameters)));

    const std::string first_secret = server.key(packet_level::handshake, direction::read);
    const std::string second_secret = server.key(application, direction::write);
    EXPECT_NE(first_secret, second_secret);
    EXPECT_EQ(server.sent[initial], from_hex("03 000024 00" + first_secret + "000000"));
    EXPECT_EQ(server.sent[packet_level::handshake],
              from_hex("04 000039" + second_secret + "0300 0f00 000000" + alpn_ab + parameters + "000000"));
    EXPECT_EQ(server.key(application, direction::read), "");

    ASSERT_TRUE(server.receive_bytewise(packet_level::handshake, good_client_finished));
    EXPECT_TRUE(server.steps.is_complete());
    EXPECT_EQ(server.key(application, direction::read), second_secret);
}

TEST(quic_handshake, fails_at_a_bad_message_and_installs_no_key_for_it) {
    struct step {
        packet_level level;
        std::string hex;
    };
    struct example {
        const char* fault;
        side own;
        std::vector<step> steps;  // the last is the bad one
    };
    constexpr packet_level second = packet_level::handshake;
    const step hello{initial, good_client_initial}, answer{initial, good_server_initial};
    const auto hello_with = [](const std::string& list) { return step{initial, message("01", preamble + list)}; };
    const auto handshake_with = [](const std::string& rest) {
        return step{second, message("04", repeat("22", 32) + rest)};
    };

    const example examples[] = {
        {"finished comes first", side::server, {{initial, good_client_finished}}},
        {"short body", side::server, {{initial, message("01", preamble)}}},
        {"list beyond the body", side::server, {hello_with("0010" + alpn_ab + parameters)}},
        {"extension beyond the list", side::server, {hello_with("000f" + alpn_ab + "0039 0003 aabb 00")}},
        {"name beyond its extension",
         side::server,
         {hello_with("0019 0000 0006 0004 00 0002 61" + alpn_ab + parameters)}},
        {"protocol beyond its extension", side::server, {hello_with("0010 0010 0006 0004 026162 05" + parameters)}},
        {"no common protocol", side::server, {hello_with("000f 0010 0005 0003 026163" + parameters)}},
        {"no parameters", side::server, {hello_with("0009" + alpn_ab)}},
        {"refused parameters", side::server, {hello_with("000f" + alpn_ab + "0039 0002 0000")}},
        {"endless message", side::server, {{initial, "01 010000"}}},
        {"second client initial", side::server, {hello, hello}},
        {"finished says no", side::server, {hello, {second, "02 000004 00000000"}}},
        {"empty finished", side::server, {hello, {second, "02 000000"}}},
        {"finished at the wrong level", side::server, {hello, {initial, good_client_finished}}},
        {"second finished", side::server, {hello, {second, good_client_finished}, {second, good_client_finished}}},
        {"short secret", side::client, {{initial, message("03", repeat("11", 32))}}},
        {"second server initial", side::client, {answer, answer}},
        {"no server initial", side::client, {{second, good_server_handshake}}},
        {"certificate beyond the body",
         side::client,
         {answer, handshake_with("ff00 0f00 000000" + alpn_ab + parameters)}},
        {"list beyond the body", side::client, {answer, handshake_with("0000 1000" + alpn_ab + parameters)}},
        {"protocol not offered",
         side::client,
         {answer, handshake_with("0000 0f00 0010 0005 0003 026163" + parameters)}},
        {"refused parameters", side::client, {answer, handshake_with("0000 0f00" + alpn_ab + "0039 0002 0000")}},
        {"long ticket", side::client, {answer, {second, good_server_handshake}, {application, "05 00ffff"}}},
    };
    for (const auto& [fault, own, steps] : examples) {
        SCOPED_TRACE(fault);
        peer victim(own);
        ASSERT_TRUE(own == side::server || victim.steps.start(""));
        for (const step& good : std::span(steps).first(steps.size() - 1))
            ASSERT_TRUE(victim.steps.receive(good.level, from_hex(good.hex)));
        const auto keys_before = victim.keys;
        EXPECT_FALSE(victim.steps.receive(steps.back().level, from_hex(steps.back().hex)));
        EXPECT_EQ(victim.keys, keys_before);
        EXPECT_FALSE(victim.steps.is_complete());
    }
}

TEST(quic_packet_key, makes_the_known_tags) {
    const auto tag_of = [](const secret& from) {
        std::array<std::uint8_t, tag_size> tag;
        tag.fill(0xff);
        packet_key(from).write_tag(tag);
        return to_hex(tag);
    };
    EXPECT_EQ(tag_of({}), "01000000000000000000000000000000");
    EXPECT_EQ(tag_of(updated_secret(updated_secret({0xff, 7}))), "02070000000000000000000000000000");

    const secret wrapped = initial_secret(from_hex("0102030405060708090a0b0c0d0e"));
    EXPECT_EQ(to_hex(wrapped), "45842cf7f55934b34d179ae6a4c80cadccbb7f0a0102030405060708090a0b0c");
    EXPECT_EQ(tag_of(wrapped), "645c4cefa32d4e700000000000000000");
}

}  // namespace
