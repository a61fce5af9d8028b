// Codes a photograph at 1920x1080 4:2:2 with Vorq and with libjpeg-turbo, both at about the same size: once with the
// light noise of a good camera, and once with strong noise, which leaves more detail and so more codes. All take turns
// and each counts with its best time, so that a busy machine disturbs the ratios little. The gain from four workers is
// in elapsed time and needs four idle cores.
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <span>
#include <stdexcept>
#include <tuple>

#include "bench/jpeg_peer.h"
#include "bench/photograph.h"
#include "bench/table.h"
#include "codecs/vorq/decoder.h"
#include "codecs/vorq/encoder.h"

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr int width = bench::photograph_width, height = bench::photograph_height;
// In a round each contestant encodes three times and decodes three times, so a best rate is picked
// from 600 runs of each for one picture.
constexpr int rounds = 200;

/// A picture, and the size of frame that every codec is tuned to give for it.
struct trial {
    const char* name;
    bench::noise noise;
    long wanted_size;
};
// At two bytes a pixel, an uncoded picture takes 1920 x 1080 x 2 = 4,147,200 bytes, so these sizes
// ask for about 15:1 and 6:1.
constexpr trial trials[] = {{"light noise", bench::noise::light, 275'000},
                            {"strong noise", bench::noise::strong, 660'000}};

// Nothing here catches the exception, so a codec that fails ends the whole run instead of entering
// a false time in the table.
void check(bool succeeded) {
    if (!succeeded) throw std::runtime_error("a codec failed");
}

// Holds the buffers that each codec works on. `encode` fills `frame_` and sets `size_`, and
// `decode` reads just those bytes into `decoded_`, so the order is `set_quality`, `encode`,
// `decode`, `print`. A derived class may choose its own pixel layout, but `source_` and `decoded_`
// must share it, because `print` compares them byte by byte.
class codec {
public:
    codec(bytes picture, long wanted_size) : source_(std::move(picture)), wanted_size_(wanted_size) {}
    virtual ~codec() = default;

    virtual void encode() = 0;
    virtual void decode() = 0;

    /// Takes the quality that comes closest to the wanted size.
    void tune() {
        // A quality has to miss by less than the wanted size itself to be taken. For 275,000
        // bytes, a frame of 550,000 or more never counts, and if no quality does better,
        // `quality_` stays 0.
        long least_miss = wanted_size_;
        for (int quality = 52; quality < 100; ++quality) {
            set_quality(quality);
            encode();
            const long miss = std::labs(static_cast<long>(size_) - wanted_size_);
            // The strict comparison keeps the lower quality when two miss by the same amount.
            if (miss < least_miss) std::tie(least_miss, quality_) = std::pair(miss, quality);
        }
        // The search ends with the codec set to 99, so the choice has to be set again. `frame_`
        // still holds the frame of quality 99 until the next `encode`.
        set_quality(quality_);
    }

    void print(const char* name) const {
        double squares = 0;
        for (std::size_t i = 0; i < source_.size(); ++i) squares += std::pow(source_[i] - decoded_[i], 2);
        // The square of the peak, 255, over the mean squared error of all bytes, brightness and
        // colour alike. If every byte were off by one, `squares` would equal the byte count and
        // the result would be 48.13 dB.
        const double psnr = 10 * std::log10(255.0 * 255 * static_cast<double>(source_.size()) / squares);
        std::printf("%-14s quality %d, %zu bytes, PSNR %.2f dB\n", name, quality_, size_, psnr);
    }

protected:
    virtual void set_quality(int quality) = 0;

    bytes source_;
    bytes frame_ = bytes(vorq::output_capacity(width, height, true));
    bytes decoded_ = bytes(source_.size());
    std::size_t size_ = 0;

private:
    long wanted_size_;
    int quality_ = 0;
};

class vorq_codec : public codec {
public:
    // The workers are made in the constructor's body, before `tune` first calls `set_quality`,
    // which hands them to the encoder. Without `use_workers` the list stays empty.
    vorq_codec(const bytes& uyvy, long wanted_size, bool extended, bool use_workers)
        : codec(uyvy, wanted_size),
          extended_(extended),
          decoder_(vorq::decoder::create(vorq::format_code::yuv422, width, height, use_workers)) {
        while (use_workers && workers_.size() < 4) workers_.push_back(named_worker_create(true, "vrqc"));
    }

    void encode() override {
        size_ = encoder_->encode_progressive({{{{source_.data(), 2 * width}}}}, frame_);
        check(size_ != 0);
    }

    void decode() override {
        check(decoder_->decode_frame(std::span(frame_).first(size_), {.pixels = {decoded_.data(), 2 * width}}));
    }

private:
    // The quality is fixed when an encoder is created, so each change replaces the encoder. `tune`
    // makes 49 of them: one for each quality from 52 to 99, and one for the choice. Before the
    // first call `encoder_` is null, and `encode` would dereference it.
    void set_quality(int quality) override {
        encoder_ = vorq::encoder::create({.width = width, .height = height, .quality = quality, .extended = extended_},
                                         workers_);
    }

    bool extended_;
    // Declared before `encoder_`, so that the encoder is destroyed before the workers it was
    // created with.
    std::vector<named_worker_ptr> workers_;
    std::unique_ptr<vorq::encoder> encoder_;
    std::unique_ptr<vorq::decoder> decoder_;
};

class jpeg_codec : public codec {
public:
    // The picture is converted to planes once, here, so the timed encodes don't pay for it. The
    // decoded picture is then compared in the same planar layout.
    jpeg_codec(const bytes& uyvy, long wanted_size) : codec(bench::planar_422(uyvy), wanted_size) {}

    void encode() override { size_ = peer_.encode(source_, jpeg_quality_, frame_); }
    void decode() override { peer_.decode(std::span(frame_).first(size_), decoded_); }

private:
    void set_quality(int quality) override { jpeg_quality_ = quality; }

    bench::jpeg_peer peer_;
    int jpeg_quality_ = 0;
};

/// The best rates so far, in frames per second of `clock`.
struct contestant {
    codec& coder;
    clockid_t clock;
    double encodes = 0, decodes = 0;

    // Calls through a pointer to a virtual method, which runs the derived codec's version. The
    // nanoseconds may go down between the readings: from 1.9 s to 2.1 s the terms are 1 and -0.8,
    // which gives 0.2 s and a rate of 5.
    double rate_of(void (codec::*step)()) const {
        timespec start, end;
        ::clock_gettime(clock, &start);
        (coder.*step)();
        ::clock_gettime(clock, &end);
        return 1 / (static_cast<double>(end.tv_sec - start.tv_sec) +
                    static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9);
    }

    // Encoding goes first because the decodes read the frame that it leaves.
    void take_turn() {
        for (int run = 0; run < 3; ++run) encodes = std::max(encodes, rate_of(&codec::encode));
        for (int run = 0; run < 3; ++run) decodes = std::max(decodes, rate_of(&codec::decode));
    }

    // Divides by the peer's rates, so the peer must have taken its turns before this is called.
    void print(const std::string& name, const contestant& peer, const char* ratio_unit, double encode_target,
               double decode_target) const {
        std::printf("%-40s encode %5.0f, decode %5.0f\n", name.c_str(), encodes, decodes);
        bench::print_row(name + ", encode", encodes / peer.encodes, bench::bound::at_least, encode_target, ratio_unit);
        bench::print_row(name + ", decode", decodes / peer.decodes, bench::bound::at_least, decode_target, ratio_unit);
    }
};

void compare(const trial& picture) {
    const bytes photograph = bench::noisy_photograph(1, picture.noise);
    jpeg_codec jpeg(photograph, picture.wanted_size);
    vorq_codec standard(photograph, picture.wanted_size, false, false),
        extended(photograph, picture.wanted_size, true, false), parallel(photograph, picture.wanted_size, false, true);
    // CPU time of the calling thread leaves out the moments when other processes hold the core. It
    // would also leave out what the workers do, so the parallel codec is timed by elapsed time.
    // The printing below relies on this order, as it picks entries by index.
    contestant all[] = {{jpeg, CLOCK_THREAD_CPUTIME_ID},
                        {standard, CLOCK_THREAD_CPUTIME_ID},
                        {extended, CLOCK_THREAD_CPUTIME_ID},
                        {parallel, CLOCK_MONOTONIC}};
    // Tuning comes before all timing, so that the rates are compared at similar frame sizes.
    for (contestant& each : all) each.coder.tune();
    for (int round = 0; round < rounds; ++round)
        for (contestant& each : all) each.take_turn();

    const std::string with = std::string(", ") + picture.name;
    std::printf("\nThe photograph with %s:\n", picture.name);
    // The quality figures come from the frame that the last round encoded and decoded at the tuned
    // quality.
    jpeg.print("libjpeg-turbo");
    standard.print("Vorq standard");
    extended.print("Vorq extended");
    // The instruction sets that both this processor and this build support. The static target is
    // always added, so the mask is never 0.
    const std::int64_t targets = (hwy::SupportedTargets() & HWY_TARGETS) | HWY_STATIC_TARGET;
    // `targets & -targets` keeps the lowest set bit, as 12 & -12 gives 4. Highway gives better
    // targets lower bits, so this names the best one.
    std::printf("Frames per CPU-second, Vorq with %s:\n", hwy::TargetName(targets & -targets));
    std::printf("%-40s encode %5.0f, decode %5.0f\n", "libjpeg-turbo", all[0].encodes, all[0].decodes);
    all[1].print("Vorq standard" + with, all[0], "x libjpeg-turbo", 3, 2.5);
    all[2].print("Vorq extended" + with, all[0], "x libjpeg-turbo", 3, 2.5);
    std::printf("Frames per second:\n");
    // The peer here is the single-threaded Vorq codec, whose CPU time is close to elapsed time as
    // long as it doesn't wait. That makes the ratio the speed-up from the workers.
    all[3].print("Vorq standard, 4 workers" + with, all[1], "x one thread", 3, 3);
}

}  // namespace

int main() {
    for (const trial& picture : trials) compare(picture);
}
