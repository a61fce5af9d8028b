/*
 * Drives both ends of a connection: a sender made through the library's C functions, and a plain
 * TCP socket that plays the receiver. Incoming bytes pass through read_exactly to read, on which
 * read_text, has_nothing_from and is_closed_eventually build. A read that times out returns null
 * just as one on a closed connection does, so null alone doesn't tell the two apart.
 */
#include "tests/send/raw_receiver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "core/fourcc.h"
#include "send/context/send_context.h"
#include "tests/support/wait.h"
#include "wire/scrambling.h"

namespace test {
namespace {

QELlib_send_instance_t create_sender(const std::string& settings, bool paced) {
    const QELlib_send_create_t create{"source", nullptr, paced, paced};
    // The settings are spliced in behind the machine name, so they must be bare members without a
    // leading comma. An empty string adds no comma, which would make the JSON invalid.
    const std::string json = R"({"qel": {"machinename": "box")" + (settings.empty() ? "" : "," + settings) + "}}";
    return QELlib_send_create_v2(&create, json.c_str());
}

}  // namespace

// When creation fails the handle is null and so is the converted sender, which tests compare with
// nullptr. Don't call port then, as it goes through the handle.
sender::sender(const std::string& settings, bool paced)
    : handle_(create_sender(settings, paced), QELlib_send_destroy) {}

std::uint16_t sender::port() const { return handle_->server().port(); }

void sender::send_text(std::string text, std::int64_t timecode) const {
    const QELlib_metadata_frame_t frame{0, timecode, text.data()};
    QELlib_send_send_metadata(*this, &frame);
}

void sender::add_connection_text(std::string text, std::int64_t timecode) const {
    const QELlib_metadata_frame_t frame{0, timecode, text.data()};
    QELlib_send_add_connection_metadata(*this, &frame);
}

std::string sender::capture(std::uint32_t timeout_ms) const {
    QELlib_metadata_frame_t frame{};
    if (QELlib_send_capture(*this, &frame, timeout_ms) != QELlib_frame_type_metadata) return {};
    // The length counts the terminating zero: a text of 7 characters comes with length 8. The copy
    // has to be made before the frame is freed.
    const std::string text(frame.data, frame.length - 1);
    QELlib_send_free_metadata(*this, &frame);
    return text;
}

QELlib_send_status_t sender::status() const {
    QELlib_send_status_t now{};
    QELlib_1D058E94_50A1_4EDD_8EC1_F462375D6D2D(*this, &now, 0);
    return now;
}

raw_receiver::raw_receiver(const char* address, std::uint16_t port)
    : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Bounds each receive, so that a silent sender fails a test instead of hanging it.
    const timeval limit{patience.count(), 0};
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const sockaddr_in to{AF_INET, htons(port), {::inet_addr(address)}, {}};
    // A failed connect isn't reported here; it shows in the reads that follow.
    if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) close();
}

raw_receiver::raw_receiver(const sender& source, std::string_view streams, std::string_view versions)
    : raw_receiver("127.0.0.1", source.port()) {
    EXPECT_TRUE(read_text().starts_with("<qel_version"));
    EXPECT_TRUE(read_text().starts_with("<qel_identify"));
    send_text(versions);
    tell(source, "<qel_enabled_streams " + std::string(streams) + "/>");
}

// Tests write to connections that the sender may be closing, so the result is ignored, and
// MSG_NOSIGNAL keeps a broken connection from killing the process with SIGPIPE.
void raw_receiver::write(wire::byte_range data) const { ::send(socket_.get(), data.data(), data.size(), MSG_NOSIGNAL); }

void raw_receiver::send_text(std::string_view text, bool scrambled, std::uint16_t version) const {
    const wire::message_ptr message = wire::metadata_info{0, text}.to_message(version);
    if (scrambled) wire::scramble_message(*message);
    // Header, info and payload are joined and go out in one write, after any scrambling has been
    // done in place.
    bytes whole;
    for (const wire::byte_range range : {wire::byte_range(message->header().bytes()), std::as_const(*message).info(),
                                         std::as_const(*message).payload()})
        whole.insert(whole.end(), range.begin(), range.end());
    write(whole);
}

void raw_receiver::tell(const sender& source, std::string_view text) const {
    send_text(text);
    // The sender handles a connection's texts in order, so once the host can capture this one, the
    // text before it has been dealt with. Texts for the host that are still waiting must be
    // captured first, or one of them turns up here instead.
    send_text("<told/>");
    EXPECT_EQ(source.capture(), "<told/>");
}

wire::message_ptr raw_receiver::read() const {
    wire::message_header header;
    if (!read_exactly(header.bytes())) return nullptr;
    const wire::message_ptr message = wire::stream_message::construct_from_header(header);
    // Null stands for a closed connection, a timeout, or a header from which no message can be
    // made.
    if (!message || !read_exactly(message->info()) || !read_exactly(message->payload())) return nullptr;
    EXPECT_TRUE(wire::unscramble_message(*message));
    return message;
}

std::string raw_receiver::read_text() const {
    const wire::message_ptr message = read();
    if (!message) return "closed";
    const auto info = wire::metadata_info::read(*message);
    return std::string(info ? info->text : "media");
}

bool raw_receiver::has_nothing_from(const sender& source) const {
    source.send_text("<qel_marker/>");
    return read_text() == "<qel_marker/>";
}

bool raw_receiver::is_closed_eventually() const {
    // An orderly close makes recv return 0 and leaves errno alone, so an old EAGAIN would look
    // like a timeout. EAGAIN after the loop means that the sender went quiet with the connection
    // still open.
    errno = 0;
    while (read()) continue;
    return errno != EAGAIN;
}

bool raw_receiver::read_exactly(std::span<std::uint8_t> data) const {
    // TCP may deliver a message in pieces, so this goes on until the span is full. An empty span
    // succeeds without touching the socket.
    while (!data.empty()) {
        const ssize_t count = ::recv(socket_.get(), data.data(), data.size(), 0);
        if (count <= 0) return false;
        data = data.subspan(static_cast<std::size_t>(count));
    }
    return true;
}

QELlib_video_frame_v2_t video_frame(std::uint32_t code, int width, int height, bytes& data) {
    QELlib_video_frame_v2_t frame{};
    frame.width = width;
    frame.height = height;
    frame.fourcc = code;
    frame.frame_rate_num = 60;
    frame.frame_rate_den = 1;
    frame.format_type = QELlib_frame_format_type_progressive;
    // The frame points into the caller's bytes, which must outlive its use.
    frame.data = data.data();
    if (fourcc::is_one_of(code, {fourcc::H264, fourcc::h264, fourcc::HEVC, fourcc::VRQ2, fourcc::vrq2}))
        frame.data_size = static_cast<std::int32_t>(data.size());
    return frame;
}

// The size must be at least 33, as byte 32 is written after the pattern has been laid down.
bytes inter_coded_frame(bool keyframe, std::size_t size) {
    bytes frame = patterned_bytes(size);
    lib::store_le<std::uint32_t>(&frame[0], 44);
    lib::store_le<std::uint32_t>(&frame[4], 0);
    frame[32] = keyframe;
    return frame;
}

}  // namespace test
