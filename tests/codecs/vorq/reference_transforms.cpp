/*
 * Converts blocks between samples and quantised levels in integers, where each rounding, wrap and
 * order of steps shows in the result. The forward transform takes columns, then rows, and divides
 * by the quantiser; the inverse multiplies by it and takes rows, then columns. The column passes
 * leave out a scale that depends on the row, and the row passes make up for it through
 * `row_factor`, so the two passes belong together.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "codecs/vorq/tables.h"
#include "tests/codecs/vorq/reference.h"

namespace reference {
namespace {

int wrap16(int value) { return static_cast<std::int16_t>(value); }
// Rounds down after wrapping the value to 16 bits: half of -3 is -2 here and -1 in `rounded`.
int truncated(int value, int q15) { return (wrap16(value) * q15) >> 15; }
int rounded(int value, int q15) { return (value * q15 + 16384) >> 15; }

// A cosine times the scale of the row, in 1/32768: row 0, frequency 0 gives 0.7071 * 0.7071, or
// 16384. Four positions are enough, as the other half mirrors them, with the sign turned for odd
// frequencies.
int row_factor(int row, int frequency, int position) {
    static const auto factors = [] {
        const auto cosine = [](int sixteenths) { return std::cos(sixteenths * std::numbers::pi / 16); };
        std::array<int, 8 * 8 * 4> all;
        for (int i = 0; i < 8 * 8 * 4; ++i) {
            const int r = i / 32, k = i / 4 % 8, j = i % 4;
            all[i] = int(
                std::lround(32768 * cosine(r == 0 ? 4 : std::min(r, 8 - r)) * cosine(k == 0 ? 4 : (2 * j + 1) * k)));
        }
        return all;
    }();
    return factors[row * 32 + frequency * 4 + position];
}

}  // namespace

block forward_dct(const block& samples, int quality, bool short_dc) {
    block columns, levels;
    for (int c = 0; c < 8; ++c) {
        const auto sum = [&](int k) { return samples[8 * k + c] + samples[8 * (7 - k) + c]; };
        const auto difference = [&](int k) { return samples[8 * k + c] - samples[8 * (7 - k) + c]; };
        const int tp03 = sum(0) + sum(3), tm03 = sum(0) - sum(3), tp12 = sum(1) + sum(2), tm12 = sum(1) - sum(2);
        const int tp65 = rounded(difference(1) + difference(2), 23170),
                  tm65 = rounded(difference(1) - difference(2), 23170);
        const int tp765 = difference(0) + tp65, tm765 = difference(0) - tp65;
        const int tp465 = difference(3) + tm65, tm465 = difference(3) - tm65;
        columns[c] = tp03 + tp12;
        columns[8 + c] = tp765 + truncated(tp465, 6518);
        // In a flat block this leaves a 1, which the shifts of the row pass remove.
        columns[16 + c] = (tm03 + truncated(tm12, 13573)) | 1;
        // A value plus its product with -10873 is about 0.668 times the value.
        columns[24 + c] = tm765 - (tm465 + truncated(tm465, -10873));
        columns[32 + c] = tp03 - tp12;
        columns[40 + c] = tm465 + tm765 + truncated(tm765, -10873);
        columns[48 + c] = (truncated(tm03, 13573) - tm12) | 1;
        columns[56 + c] = truncated(tp765, 6518) - tp465;
    }
    for (int i = 0; i < 64; ++i) {
        const int row = i / 8, k = i % 8;
        int sum = 0;
        for (int j = 0; j < 4; ++j)
            sum += row_factor(row, k, j) * (columns[8 * row + j] + (k % 2 ? -1 : 1) * columns[8 * row + 7 - j]);
        const int rounder = row % 4 == 0 && k % 4 == 0 ? 6 : i == 8 ? 10 : 8;
        // `quality` must be below 100, or the divisor is zero. A matrix entry of 16 at quality 98
        // gives 32 / 64, a scale of 16384.
        const auto reciprocal = static_cast<float>(32.0 / (vorq::intra_matrix[i] * 2 * (100 - quality)));
        // The DC doesn't depend on the quality: a flat block of 1024 gets level 1024, or 128 with
        // a short DC.
        const int scale = i != 0 ? std::min(int(0.5 + reciprocal * 32768.0), 32767) : short_dc ? 4096 : 32767;
        levels[i] = rounded(((sum >> 16) + rounder) >> 4, scale);
    }
    return levels;
}

block inverse_dct(const block& levels, bool first_row_coded, int quality) {
    // Added before the shift by 11. The 65536 of row 0 becomes 32, half of an 8-bit step in the
    // result.
    constexpr int biases[] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};
    block rows, samples;
    for (int i = 0; i < 64; ++i) {
        const int row = i / 8, j = i % 8;
        int sum = biases[row];
        for (int k = 0; k < 8; ++k) {
            const int step = row == 0 && k == 0 ? 16 : vorq::intra_matrix[8 * row + k] * (100 - quality);
            sum += (wrap16(levels[8 * row + k] * step) >> 4) * row_factor(row, k, std::min(j, 7 - j)) *
                   (j > 3 && k % 2 ? -1 : 1);
        }
        // For a first row without AC both ways give 8 * DC + 32 while 16 * DC fits in 16 bits.
        // Beyond that the flag matters: a DC of 2048 gives -16352 if coded and 16416 if not.
        rows[i] = row == 0 && !first_row_coded ? wrap16(8 * levels[0] + 32) : std::clamp(sum >> 11, -32768, 32767);
    }
    for (int c = 0; c < 8; ++c) {
        const auto x = [&](int row) { return rows[8 * row + c]; };
        const int u = x(3) + truncated(x(3), -10873) - x(5), v = x(3) + x(5) + truncated(x(5), -10873);
        const int w1 = x(1) + truncated(x(7), 6518), w2 = truncated(x(1), 6518) - x(7), p = w1 - v, q = w2 + u;
        const int e1 = x(2) + truncated(x(6), 13573), e2 = truncated(x(2), 13573) - x(6);
        const int a[] = {x(0) + x(4) + e1, x(0) - x(4) + e2, x(0) - x(4) - e2, x(0) + x(4) - e1};
        // The middle two are doubled after truncation, so they are even.
        const int b[] = {w1 + v, 2 * truncated(p + q, 11585), 2 * truncated(p - q, 11585), w2 - u};
        for (int y = 0; y < 4; ++y) {
            samples[8 * y + c] = wrap16(a[y] + b[y]);
            samples[8 * (7 - y) + c] = wrap16(a[y] - b[y]);
        }
    }
    return samples;
}

}  // namespace reference
