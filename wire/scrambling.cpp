#include "wire/scrambling.h"

#include <cstring>

namespace wire {
namespace {

constexpr std::uint64_t multiplier = 0x893656cf889adaad, addend = 0xb570dfc50b77892a;
constexpr std::uint64_t inverse_multiplier = 0xd58ecbb4cb419925, inverse_addend = 0x5eb67204c51512ee;
static_assert(multiplier * inverse_multiplier == 1 && addend * inverse_multiplier + inverse_addend == 0);

constexpr std::uint32_t seed_words[] = {0x3d83e5e9, 0xd2acd1b8, 0xdd18f124, 0xa68aafb0};
constexpr std::uint8_t mask[] = {
    0x82, 0x81, 0xcc, 0xa8, 0xf5, 0x5b, 0x88, 0x81, 0x60, 0x61, 0x73, 0xfc, 0x2f, 0xd0, 0x4d, 0xf1, 0x13, 0xf0, 0x12,
    0x9b, 0xf7, 0x08, 0x9d, 0x56, 0x53, 0xed, 0x17, 0xd5, 0x23, 0x8b, 0xcc, 0x1b, 0xdb, 0xef, 0x5d, 0xcc, 0x0e, 0x58,
    0xd8, 0xfc, 0x88, 0xd2, 0xce, 0xf0, 0x1c, 0x1f, 0xa3, 0xc6, 0x01, 0xb6, 0xf8, 0x0e, 0xc8, 0x92, 0x63, 0xf5, 0xd8,
    0x41, 0xb6, 0xb3, 0xf8, 0xb9, 0xb4, 0x75, 0x09, 0x5a, 0x65, 0xa3, 0x5c, 0x0e, 0xe0, 0xd8, 0x8c, 0x57, 0x36, 0xda,
    0xf5, 0x15, 0xe6, 0xdd, 0x45, 0xba, 0xb7, 0x3d, 0x71, 0x49, 0x6b, 0x40, 0x23, 0x90, 0xbc, 0x30, 0x9d, 0xec, 0x6b,
    0xb3, 0xf1, 0xf0, 0xbd, 0x25, 0x8a, 0x93, 0x76, 0x19, 0x91, 0xec, 0x69, 0x58, 0xda, 0x8c, 0x22, 0xac, 0x40, 0x64,
    0x60, 0xab, 0xac, 0x70, 0x51, 0x0f, 0xae, 0xdc, 0x19, 0x0e, 0x0f, 0x98, 0x61, 0xf2};

constexpr std::size_t word_size = sizeof(std::uint64_t);

enum class direction { scramble, unscramble };

void apply_mask(std::span<std::uint8_t> data) { xor_bytes(data.data(), {mask, std::min(data.size(), sizeof mask)}); }

/// Mixes every whole word with the scrambled word before it.
void mix_words(std::span<std::uint8_t> data, std::uint32_t key, direction way) {
    const std::uint64_t factor = multiplier * data.size();
    for (std::uint32_t previous = key; data.size() >= word_size; data = data.subspan(word_size)) {
        const std::uint64_t pad = previous * factor + addend;
        const auto in = lib::load_le<std::uint64_t>(data.data());
        const std::uint64_t out = way == direction::scramble ? (in * multiplier + addend) ^ pad
                                                             : (in ^ pad) * inverse_multiplier + inverse_addend;
        lib::store_le<std::uint64_t>(data.data(), out);
        previous = static_cast<std::uint32_t>(way == direction::scramble ? out : in);
    }
}

/// The method of older messages: xorshift128+ with the plain words fed back. It runs on from one call to the next.
class keystream {
public:
    explicit keystream(std::uint32_t key) : state_{seeded(key, 0), seeded(key, 2)} {}

    void apply(std::span<std::uint8_t> data, direction way) {
        while (!data.empty()) {
            const std::span<std::uint8_t> word = data.first(std::min(data.size(), word_size));
            const std::uint64_t in = load_padded(word), out = in ^ next();
            std::memcpy(word.data(), &out, word.size());
            state_[1] ^= way == direction::scramble ? in : load_padded(word);
            data = data.subspan(word.size());
        }
    }

private:
    static std::uint64_t seeded(std::uint32_t key, std::size_t first_word) {
        return std::uint64_t{key ^ seed_words[first_word + 1]} << 32 | (key ^ seed_words[first_word]);
    }

    static std::uint64_t load_padded(byte_range bytes) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data(), bytes.size());
        return word;
    }

    std::uint64_t next() {
        const std::uint64_t x = state_[0] ^ state_[0] << 23, y = state_[1];
        state_[0] = y;
        state_[1] = x ^ y ^ x >> 17 ^ y >> 26;
        return state_[1] + y;
    }

    std::uint64_t state_[2];
};

bool uses_block_method(const message_header& header) {
    switch (header.type()) {
        case message_type::video: return header.version() >= 4;
        case message_type::audio:
        case message_type::metadata: return header.version() >= 3;
    }
    return false;
}

void transform(const message_header& header, std::span<std::uint8_t> info, std::span<std::uint8_t> payload,
               direction way) {
    const std::uint32_t key = header.info_size() + header.payload_size();
    const std::size_t text_size = header.type() == message_type::metadata ? header.payload_size() : 0;
    keystream stream(key);
    for (const std::span<std::uint8_t> section : {info.first(header.info_size()), payload.first(text_size)}) {
        if (!uses_block_method(header))
            stream.apply(section, way);
        else if (way == direction::scramble)
            scramble_block(section, key);
        else
            unscramble_block(section, key);
    }
}

}  // namespace

void scramble_message(message_header& header, std::span<std::uint8_t> info, std::span<std::uint8_t> payload) {
    if (header.is_scrambled()) return;
    transform(header, info, payload, direction::scramble);
    header.set_scrambled(true);
}

void scramble_message(stream_message& message) {
    message_header header = message.header();
    scramble_message(header, message.info(), message.payload());
    message.set_scrambled(true);
}

bool unscramble_message(stream_message& message) {
    if (!message.header().is_scrambled()) return false;
    transform(message.header(), message.info(), message.payload(), direction::unscramble);
    message.set_scrambled(false);
    return true;
}

void scramble_block(std::span<std::uint8_t> data, std::uint32_t key) {
    apply_mask(data);
    mix_words(data, key, direction::scramble);
}

void unscramble_block(std::span<std::uint8_t> data, std::uint32_t key) {
    mix_words(data, key, direction::unscramble);
    apply_mask(data);
}

void xor_bytes(std::uint8_t* __restrict destination, byte_range source) {
    for (std::size_t i = 0; i < source.size(); ++i) destination[i] ^= source[i];
}

}  // namespace wire
