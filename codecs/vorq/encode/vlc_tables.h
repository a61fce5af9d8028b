#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codecs/vorq/macroblock.h"
#include "codecs/vorq/strip.h"
#include "codecs/vorq/tables.h"

namespace Processing::QEL::Codecs::details::vorq {

/// The bytes from a block's DC to the level of each scan index in a band.
constexpr auto scan_offsets_in_band = [] {
    std::array<std::uint16_t, 64> offsets{};
    for (std::size_t index = 0; index < offsets.size(); ++index)
        offsets[index] = offset_in_band(zigzag_scan[index] / block_size, zigzag_scan[index] % block_size);
    return offsets;
}();

/// The encoder's side of the codes: one look-up gives a whole DC difference, or a run with its level and sign.
class vlc_tables {
public:
    constexpr vlc_tables();

    /// `difference` lies within +-2047.
    code_word dc_code(component which, int difference) const {
        return unpack(dc_[std::size_t{which} * dc_row + static_cast<unsigned>(difference + max_sample)]);
    }

    code_word ac_code(std::size_t run, int level) const {
        const auto row = static_cast<unsigned>(level + max_listed_level);
        if (row > 2 * max_listed_level) [[unlikely]]
            return escaped(static_cast<unsigned>(run), level);
        // One flat table: the row and the run make one index, and no row address is formed.
        return ac_code_at(std::size_t{row * max_runs} + run);
    }

    /// Levels up to this size have a place in the table; larger ones are always escaped.
    static constexpr int max_listed_level = 64;
    static constexpr unsigned max_runs = 64;

    /// A level of at most `max_listed_level` and its scan index in one number: the key less the scan index of the
    /// level or DC before it is the word's place in the table, so that the busiest path has nothing else to work out.
    static constexpr unsigned key_of(int level, unsigned index) {
        return static_cast<unsigned>(level + max_listed_level) * max_runs + index - 1;
    }

    /// `key_of(level, index) - last`, where `last` is the scan index of the level or DC before.
    code_word ac_code_at(std::size_t place) const {
        if constexpr (split_ac)
            return {ac_bits_[place], ac_lengths_[place]};
        else
            return ac_[place];
    }

    /// `scan_offsets_in_band`, copied beside the codes so that one register reaches both: where the writer has the
    /// most to hold, one more base made the compiler keep the bits being joined in memory.
    std::uint16_t scan_offset(unsigned index) const { return scan_offsets_[index]; }

private:
    static constexpr code_word escaped(unsigned run, int level) {
        return escape.followed_by(run, escape_run_bits).followed_by(level + escape_level_bias, escape_level_bits);
    }
    static constexpr std::uint32_t pack(code_word word) { return word.bits << 8 | word.length; }
    static constexpr code_word unpack(std::uint32_t entry) { return {entry >> 8, entry & 0xff}; }

    /// A row for each component, so that finding one takes no test of the component: rows of a power of two.
    static constexpr std::size_t dc_row = 4096;
    static_assert(dc_row > 2 * max_sample);
    std::array<std::uint32_t, all_components.size() * dc_row> dc_{};

    /// By level first, which keeps the common pairs in a few cache lines. Unpacked, as a word and its length take
    /// two loads, where a packed entry takes a load and two more instructions on the busiest path of the encoder. On
    /// 64-bit machines the words and the lengths lie apart: the two loads of one entry would share an address that the
    /// compiler works out first, where from two tables each load takes its own place. A 32-bit ARM has too few
    /// registers for a base of each, and keeps them together.
    static constexpr bool split_ac = sizeof(std::size_t) >= sizeof(std::uint64_t);
    static constexpr std::size_t ac_entries = (2 * max_listed_level + 1) * max_runs;
    std::array<std::uint32_t, split_ac ? ac_entries : 0> ac_bits_{};
    std::array<std::uint32_t, split_ac ? ac_entries : 0> ac_lengths_{};
    std::array<code_word, split_ac ? 0 : ac_entries> ac_{};

    std::array<std::uint16_t, 64> scan_offsets_ = scan_offsets_in_band;
};

/// Built by the compiler and shared by every encoder.
extern const vlc_tables code_tables;

}  // namespace Processing::QEL::Codecs::details::vorq
