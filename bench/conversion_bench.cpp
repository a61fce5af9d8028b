// Times each converter on 1920x1080 beside a memcpy of its output and, where it has one, beside libyuv's counterpart.
// They take turns and each counts with its best time, so that a busy machine disturbs the ratios little. Both
// converters' turns begin right after a copy: what ran just before a turn moves its first run by about 1 %, and its
// best time with it.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>

#include "bench/table.h"
#include "codecs/kernels/pixel_conversion.h"
#include "codecs/kernels/v210.h"
#include "convert/converters.h"
#include "tests/support/bytes.h"

namespace {

using namespace gorlib;
using namespace pixel_conversion;

constexpr int width = 1920, height = 1080;
constexpr picture_size size{width, height};
constexpr std::size_t pixels = width * height, plane_capacity = 4 * pixels, alignment = 64;

/// Room for four planes, aligned as the library's own frames are.
class buffer {
public:
    /// `mask` is applied to the high byte of each 16-bit word.
    explicit buffer(std::uint8_t mask = 0xFF) : storage_(test::patterned_bytes(4 * plane_capacity + alignment)) {
        for (std::size_t i = 1; i < storage_.size(); i += 2) storage_[i] &= mask;
    }

    std::uint8_t* data(std::size_t index) {
        return storage_.data() + -reinterpret_cast<std::uintptr_t>(storage_.data()) % alignment +
               index * plane_capacity;
    }

    plane operator()(std::size_t index, double bytes_per_pixel) {
        return {data(index), static_cast<std::ptrdiff_t>(bytes_per_pixel * width)};
    }

private:
    test::bytes storage_;
};

using job = std::function<void()>;

/// The best of a few runs in a row, in milliseconds.
double time_of(const job& work) {
    std::chrono::duration<double, std::milli> best = std::chrono::hours(1);
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        benchmark::ClobberMemory();
        best = std::min<decltype(best)>(best, std::chrono::steady_clock::now() - start);
    }
    return best.count();
}

buffer in, in10(0x03), out;

/// A converter's time over that of libyuv, or of a memcpy where libyuv has no counterpart.
struct ratio {
    std::string name;
    double value;
};

std::vector<ratio> to_libyuv, to_memcpy;

void add(const char* name, double output_bytes_per_pixel, const job& own, const job& peer = {}) {
    const job copy = [=] {
        std::memcpy(out.data(0), in.data(0), static_cast<std::size_t>(output_bytes_per_pixel * pixels));
    };
    const auto measure = [=](benchmark::State& state) {
        constexpr double none = std::numeric_limits<double>::infinity();
        double own_time = none, copy_time = none, peer_time = peer ? none : 0;
        for (auto _ : state) {
            copy_time = std::min(copy_time, time_of(copy));
            own_time = std::min(own_time, time_of(own));
            if (!peer) continue;
            copy_time = std::min(copy_time, time_of(copy));
            peer_time = std::min(peer_time, time_of(peer));
        }
        state.counters["ms"] = own_time;
        state.counters["x_memcpy"] = own_time / copy_time;
        if (peer) state.counters["x_libyuv"] = own_time / peer_time;
        (peer ? to_libyuv : to_memcpy).push_back({name, own_time / (peer ? peer_time : copy_time)});
    };
    benchmark::RegisterBenchmark(name, measure)->Iterations(40)->Unit(benchmark::kMillisecond);
}

void add_those_with_a_peer() {
    std::uint8_t *const a = in.data(0), *const b = in.data(1), *const c = in.data(2), *const to = out.data(0);
    add(
        "uyvy_to_bgra", 4, [] { uyvy_to_bgra(in(0, 2), out(0, 4), size); },
        [=] { libyuv::UYVYToARGB(a, 2 * width, to, 4 * width, width, height); });
    add(
        "bgrx_to_uyvy", 2, [] { bgrx_to_uyvy(in(0, 4), out(0, 2), size); },
        [=] { libyuv::ARGBToUYVY(a, 4 * width, to, 2 * width, width, height); });
    add(
        "bgra_to_uyvy", 3, [] { bgra_to_uyvy(in(0, 4), out(0, 2), out(1, 1), size); },
        [=] { libyuv::ARGBToUYVY(a, 4 * width, to, 2 * width, width, height); });
    add(
        "nv12_to_bgra", 4, [] { nv12_to_bgra(in(0, 1), in(1, 1), out(0, 4), size); },
        [=] { libyuv::NV12ToARGB(a, width, b, width, to, 4 * width, width, height); });
    add(
        "yuv420p_to_bgra", 4, [] { yuv420p_to_bgra(in(0, 1), in(1, 0.5), in(2, 0.5), out(0, 4), size); },
        [=] { libyuv::H420ToARGB(a, width, b, width / 2, c, width / 2, to, 4 * width, width, height); });
    add(
        "yuv420p_to_uyvy", 2, [] { yuv420p_to_uyvy(in(0, 1), in(1, 0.5), in(2, 0.5), out(0, 2), size); },
        [=] { libyuv::I420ToUYVY(a, width, b, width / 2, c, width / 2, to, 2 * width, width, height); });
}

#define ADD(function, output_bytes_per_pixel, ...) \
    add(#function, output_bytes_per_pixel, [] { function(__VA_ARGS__, size); })

// The RGBA forms run the code of the BGRA forms.
void add_the_others() {
    constexpr double v210 = 16.0 / 6;
    ADD(nv12_to_uyvy, 2, in(0, 1), in(1, 1), out(0, 2));
    ADD(nv12_to_yuva, 4, in(0, 1), in(1, 1), out(0, 4));
    ADD(nv12_to_p216, 4, in(0, 1), in(1, 1), out(0, 2), out(1, 2));
    ADD(i420_to_nv12, 1.5, in(0, 1), in(1, 0.5), in(2, 0.5), out(0, 1), out(1, 1));
    ADD(yuv420p_to_yuva, 4, in(0, 1), in(1, 0.5), in(2, 0.5), out(0, 4));
    ADD(yuv422p_to_bgra, 4, in(0, 1), in(1, 0.5), in(2, 0.5), out(0, 4));
    ADD(yuv422p_to_uyvy, 2, in(0, 1), in(1, 0.5), in(2, 0.5), out(0, 2));
    ADD(yuva422p_to_bgra, 4, in(0, 1), in(1, 0.5), in(2, 0.5), in(3, 1), out(0, 4));
    ADD(p010_to_bgra, 4, in(0, 2), in(1, 2), out(0, 4));
    ADD(p010_to_uyvy, 2, in(0, 2), in(1, 2), out(0, 2));
    ADD(p010_to_nv12, 1.5, in(0, 2), in(1, 2), out(0, 1), out(1, 1));
    ADD(p010_to_p216, 4, in(0, 2), in(1, 2), out(0, 2), out(1, 2));
    ADD(yuv420p10_to_bgra, 4, in10(0, 2), in10(1, 1), in10(2, 1), out(0, 4));
    ADD(yuv420p10_to_uyvy, 2, in10(0, 2), in10(1, 1), in10(2, 1), out(0, 2));
    ADD(yuv420p10_to_nv12, 1.5, in10(0, 2), in10(1, 1), in10(2, 1), out(0, 1), out(1, 1));
    ADD(yuv420p10_to_p216, 4, in10(0, 2), in10(1, 1), in10(2, 1), out(0, 2), out(1, 2));
    ADD(bgr_to_uyvy, 2, in(0, 4), out(0, 2));
    ADD(uyva_to_bgra, 4, in(0, 2), in(1, 1), out(0, 4));
    ADD(uyvy_to_rgb24, 3, in(0, 2), out(0, 3));
    ADD(uyvy_to_nv12, 1.5, in(0, 2), out(0, 1), out(1, 1));
    ADD(uyvy_luma_to_alpha, 1, in(0, 2), out(0, 1));
    ADD(ayuv_to_uyva, 3, in(0, 4), out(0, 2), out(1, 1));
    ADD(yuy2_to_uyvy, 2, in(0, 2), out(0, 2));
    ADD(p216_to_uyvy, 2, in(0, 2), in(1, 2), out(0, 2));
    ADD(alpha16_to_alpha8, 1, in(0, 2), out(0, 1));
    ADD(copy_uyvy, 2, in(0, 2), out(0, 2));
    ADD(v210_to_p216, 4, in(0, v210), out(0, 2), out(1, 2));
    ADD(p216_to_v210, v210, in(0, 2), in(1, 2), out(0, v210));
}

void print_rows() {
    constexpr double memcpy_target = 3;
    for (const ratio& each : to_libyuv)
        bench::print_row(each.name + ", time", each.value, bench::bound::at_most, 1, "x libyuv");

    std::ranges::sort(to_memcpy, std::greater(), &ratio::value);
    for (const ratio& each : to_memcpy) {
        const bool is_met = each.value <= memcpy_target;
        bench::print_row(is_met ? "slowest other converter (" + each.name + "), time" : each.name + ", time",
                         each.value, bench::bound::at_most, memcpy_target, "x memcpy");
        if (is_met) break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    add_those_with_a_peer();
    add_the_others();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    print_rows();
}
