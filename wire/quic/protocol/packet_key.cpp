#include "wire/quic/protocol/packet_key.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace wov_quic::details {
namespace {

/// RFC 9001, section 5.2.
constexpr std::array<std::uint8_t, 20> initial_salt{0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34, 0xb3, 0x4d, 0x17,
                                                    0x9a, 0xe6, 0xa4, 0xc8, 0x0c, 0xad, 0xcc, 0xbb, 0x7f, 0x0a};

}  // namespace

void draw_random(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const ssize_t drawn = ::getrandom(out.data(), out.size(), 0);
        if (drawn < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "getrandom");
        if (drawn > 0) out = out.subspan(static_cast<std::size_t>(drawn));
    }
}

secret initial_secret(byte_view connection_id) {
    secret result{};
    std::ranges::copy(initial_salt, result.begin());
    for (std::size_t i = 0; i < connection_id.size(); ++i)
        result[(initial_salt.size() + i) % result.size()] += connection_id[i];
    return result;
}

secret updated_secret(secret current) {
    ++current[0];
    return current;
}

std::array<std::uint8_t, 16> reset_token(byte_view connection_id) {
    std::array<std::uint8_t, 16> token{};
    std::copy_n(connection_id.begin(), std::min(connection_id.size(), token.size()), token.begin());
    return token;
}

packet_key::packet_key(const secret& from) {
    for (std::size_t i = 0; i < from.size(); ++i) bytes_[i % bytes_.size()] += from[i];
}

void packet_key::write_tag(std::span<std::uint8_t, tag_size> tag) const {
    std::fill(std::ranges::copy(bytes_, tag.begin()).out, tag.end(), 0);
}

bool packet_key::accepts(std::span<const std::uint8_t, tag_size> tag) const {
    return std::equal(bytes_.begin(), bytes_.end(), tag.begin());
}

}  // namespace wov_quic::details
