/*
 * Tests decoding through FFmpeg's libraries against pictures and tones whose values are known by
 * formula. The ffmpeg program encodes them, the test puts its own header before each packet, and a
 * codec holder decodes them; `submit` describes the pending picture, `fetch` converts it, and the
 * result is compared with the scene within a tolerance. Other tests feed damaged, oversized or
 * reordered streams and watch errors, memory and the log. Those that depend on settings or
 * libraries chosen at start run in a fresh process.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <sstream>

#include "codecs/codec_holder.h"
#include "codecs/compressed_frame.h"
#include "codecs/ffmpeg/color_conversion.h"
#include "codecs/ffmpeg/decoder.h"
#include "codecs/ffmpeg/dynamic_loading.h"
#include "codecs/ffmpeg/picture_room.h"
#include "core/byte_order.h"
#include "core/process.h"
#include "tests/codecs/frames.h"
#include "tests/support/coded_pictures.h"
#include "tests/support/fresh_process.h"
#include "tests/support/sandbox.h"
#include "tests/support/wait.h"

namespace {

using namespace codecs;
using namespace fourcc;
using test::bytes;
using test::name_of;
using test::picture;
using test::scene;

// One encoded frame and its place in the order of display, which differs from the order of the
// packets when the encoder reorders.
struct packet {
    bytes frame;  // with its header
    int shown_at = 0;
};

/// Has the ffmpeg program encode `raw`, or what `raw_format` names when `raw` is empty; the packets come in decoding
/// order.
std::vector<packet> encode(const bytes& raw, const std::string& raw_format, const std::string& encoder,
                           std::uint32_t code) {
    const std::string folder = test::make_temp_dir();
    test::write_file(folder + "raw", {reinterpret_cast<const char*>(raw.data()), raw.size()});
    const std::string ffmpeg = "ffmpeg -nostdin -v error ";
    // The option writes the extradata of the first stream to a file of that name. VP9 is treated
    // as having none.
    const std::string dump_extradata = code == VP90 ? "" : "-dump_attachment:0 extradata ";
    const std::string input = raw.empty() ? raw_format : raw_format + " -i raw";
    // The first run encodes. The second copies the packets, one straight after another, into one
    // file and prints a line for each with its time and size, by which that file can be cut up
    // again.
    std::istringstream listing(test::shell("cd " + folder + " && " + ffmpeg + input + " -threads 1 " + encoder +
                                           " coded.nut && " + ffmpeg + dump_extradata +
                                           "-i coded.nut -map 0 -c copy -f data packets -c copy -f framecrc -"));
    const std::string data = test::read_file(folder + "packets");
    const bytes extradata = code == VP90 ? bytes() : test::bytes_of(test::read_file(folder + "extradata"));

    std::vector<packet> packets;
    std::vector<int> times;
    std::size_t offset = 0;
    for (std::string line; std::getline(listing, line);) {
        int time = 0, size = 0;
        // The fields are stream, decoding time, display time, duration and size. The comment lines
        // at the head of the listing don't match and are skipped.
        if (std::sscanf(line.c_str(), "0, %*d, %d, %*d, %d", &time, &size) != 2) continue;
        // The listing adds flags only where they differ from those of a plain key frame, so
        // `F=0x0` marks the others.
        const bool keyframe = line.find("F=0x0") == std::string::npos;
        packets.push_back({test::with_header(test::bytes_of(data.substr(offset, size)),
                                             {code, 0, keyframe, keyframe ? extradata : bytes()})});
        times.push_back(time);
        offset += size;
    }
    // The number of packets with an earlier time is the place in display order: times of 0, 30, 10
    // and 20 give 0, 3, 1 and 2.
    for (std::size_t i = 0; i < packets.size(); ++i)
        packets[i].shown_at = std::ranges::count_if(times, [&](int time) { return time < times[i]; });
    return packets;
}

// A quantizer of 4 keeps the loss small enough for a comparison with the source, and without
// B-frames each packet gives its picture at once.
const std::string x264 = "-c:v libx264 -qp 4 -bf 0";
const std::string x265 = "-c:v libx265 -x265-params log-level=none:qp=4:bframes=0:pools=none";

/// A few pictures that grow brighter.
struct clip {
    std::uint32_t code;
    std::string encoder;
    scene first = {};
    int length = 3;

    scene at(int index) const {
        // Each picture is 10 brighter than the one before, so that one shown in the wrong place
        // doesn't match.
        scene shown = first;
        shown.brightness += 10 * index;
        return shown;
    }

    std::vector<packet> encoded() const {
        // Alpha travels as the lower half of a picture of twice the height: 48 rows are coded as
        // 96.
        const int height = first.has_alpha ? 2 * first.height : first.height;
        bytes raw;
        for (int index = 0; index < length; ++index) {
            const scene shown = at(index);
            for (int y = 0; y < height; ++y) {
                // Below the picture comes its alpha.
                for (int x = 0; x < shown.width; ++x) {
                    // UYVY order: each pixel gives a chroma byte and then its luma, with Cb at
                    // even and Cr at odd places.
                    raw.push_back(std::lround(x % 2 ? shown.cr(x, y) : shown.cb(x, y)));
                    raw.push_back(std::lround(y < shown.height ? shown.luma(x, y) : shown.alpha(x, y - shown.height)));
                }
            }
        }
        const std::string size = std::to_string(first.width) + 'x' + std::to_string(height);
        // ffmpeg's direct way from UYVY to 4:2:0 leaves out the last chroma row of an odd height.
        return encode(raw, "-f rawvideo -pix_fmt uyvy422 -s " + size, "-vf format=yuv422p -pix_fmt yuv420p " + encoder,
                      code == A264   ? H264
                      : code == AEVC ? HEVC
                                     : code);
    }

    video_frame_descriptor descriptor() const { return {.fourcc = code, .width = first.width, .height = first.height}; }
};

// Holds one decoder for a whole test, so clips that follow each other also test the change from
// one stream to the next. A test that needs a fresh start assigns a new holder.
class with_ffmpeg : public testing::Test {
protected:
    void SetUp() override {
        if (test::is_emulated()) GTEST_SKIP() << "FFmpeg is not installed for the emulated processor";
    }

    /// Fetches the pending picture and compares it; `pending` then describes the next.
    void expect_picture(video_frame_descriptor& pending, std::uint32_t layout, const scene& shown) {
        ASSERT_EQ(std::pair(pending.width, pending.height), std::pair(shown.width, shown.height));
        picture decoded(layout, shown.width, shown.height);
        // The descriptor that `submit` filled in serves as the request too; only the layout has to
        // be chosen.
        pending.fourcc = layout;
        ASSERT_TRUE(holder.fetch(pending, pending, decoded.data.data(), decoded.stride)) << name_of(layout);
        EXPECT_LE(difference(decoded, picture(layout, shown)), test::tolerance(layout)) << name_of(layout);
    }

    void expect_clip(const clip& source, const std::vector<packet>& packets, std::uint32_t layout) {
        ASSERT_EQ(std::ssize(packets), source.length);
        for (const packet& each : packets) {
            video_frame_descriptor pending;
            ASSERT_TRUE(holder.submit(pending, source.descriptor(), each.frame));
            expect_picture(pending, layout, source.at(each.shown_at));
            // With the picture fetched and nothing held back, no further one may be pending.
            EXPECT_EQ(pending.fourcc, 0U);
        }
    }

    video_codec_holder holder{allow_ffmpeg};
};

TEST_F(with_ffmpeg, real_streams_match_their_source_in_every_layout) {
    const std::string ten_bits = " -pix_fmt yuv420p10le";
    // `native` is the layout that `submit` must announce. `also` lists layouts that must work
    // besides the six that are tried for every stream, and `not_as` those that `fetch` must
    // refuse.
    const struct {
        clip source;
        std::uint32_t native;
        std::vector<std::uint32_t> also, not_as;
    } streams[] = {
        {{H264, x264}, UYVY, {NV12}, {P216, RGB}},
        {{H264, x264 + " -pix_fmt yuv422p", {.width = 80}}, UYVY, {}, {NV12}},
        {{HEVC, x265}, UYVY, {NV12}, {P216}},
        {{HEVC, x265 + ten_bits, {.width = 80, .matrix = 2020}}, P216, {NV12, P216}, {PA16}},
        {{VP90, "-c:v libvpx-vp9 -lossless 1 -deadline realtime", {.height = 47}}, UYVY, {NV12}, {P216}},
        {{A264, x264, {.height = 47, .has_alpha = true}}, UYVA, {NV12}, {P216}},
        {{AEVC, x265 + ten_bits, {.has_alpha = true}}, PA16, {P216, PA16}, {NV12}},
    };
    for (const auto& [source, native, also, not_as] : streams) {
        SCOPED_TRACE(name_of(source.code) + ' ' + source.encoder);
        const std::vector<packet> packets = source.encoded();
        // The clip is sent again for each layout, so the holder also has to accept a key frame in
        // the middle of a running stream.
        for (const std::uint32_t layout : {UYVY, UYVA, BGRA, BGRX, RGBA, RGBX}) expect_clip(source, packets, layout);
        for (const std::uint32_t layout : also) expect_clip(source, packets, layout);

        for (const std::uint32_t layout : not_as) {
            video_frame_descriptor pending;
            ASSERT_TRUE(holder.submit(pending, source.descriptor(), packets.at(0).frame));
            EXPECT_EQ(pending.fourcc, native);
            EXPECT_EQ(pending.has_alpha, source.first.has_alpha);
            // The refusal has to come from `fetch`: the submit itself succeeded and announced the
            // native layout.
            pending.fourcc = layout;
            picture untouched(layout, pending.width, pending.height);
            EXPECT_FALSE(holder.fetch(pending, pending, untouched.data.data(), untouched.stride)) << name_of(layout);
        }
    }
}

TEST_F(with_ffmpeg, rgb_follows_the_matrix_that_a_stream_signals) {
    // Saturated enough that each wrong matrix is off by more than the tolerance.
    const struct {
        std::string options;
        int matrix;
    } streams[] = {
        {" -pix_fmt yuv420p10le -colorspace bt709", 709},
        {" -pix_fmt yuv420p10le -colorspace bt2020nc", 2020},
        {" -colorspace smpte170m", 601},
        {" -colorspace bt2020nc", 2020},
    };
    for (const auto& [options, matrix] : streams) {
        SCOPED_TRACE(options);
        // `matrix` shapes the expected RGB as well as the source, so a decoder that ignores what
        // the stream signals gets other colours.
        const clip source{HEVC, x265 + options, {.matrix = matrix, .saturation = 3}};
        expect_clip(source, source.encoded(), BGRA);
    }
}

TEST_F(with_ffmpeg, a_delayed_picture_keeps_its_own_times_aspect_and_metadata) {
    // Two B-frames between the others, without adaptation or scene cuts, make the encoder reorder
    // in a fixed pattern, so packets arrive before their pictures can be shown.
    const std::string reordering = "-c:v libx264 -qp 4 -x264-params bframes=2:b-adapt=0:scenecut=0";
    for (const clip& source : {clip{H264, reordering, {}, 8}, clip{A264, reordering, {.has_alpha = true}, 8}}) {
        // A new holder, as the previous stream's last pictures are still held back in the old one.
        holder = video_codec_holder(allow_ffmpeg);
        int shown = 0;
        for (const packet& each : source.encoded()) {
            // This string ends with the round, while its picture may come out in a later one; a
            // pointer kept to it would dangle.
            const std::string metadata = std::to_string(each.shown_at);
            video_frame_descriptor in = source.descriptor(), pending;
            in.timecode = 100 + each.shown_at;
            in.timestamp = 200 + each.shown_at;
            // Not a real ratio: the place in display order serves as a mark that has to come back
            // with the same picture.
            in.aspect_ratio = each.shown_at;
            in.metadata = metadata.c_str();
            ASSERT_TRUE(holder.submit(pending, in, each.frame));
            // One packet can release several pictures. A failed fetch might leave `pending`
            // unchanged, so the loop also ends at the first failure.
            for (; pending.fourcc != 0 && !HasFailure(); ++shown) {
                EXPECT_EQ(pending.timecode, 100 + shown);
                EXPECT_EQ(pending.timestamp, 200 + shown);
                EXPECT_EQ(pending.aspect_ratio, shown);
                EXPECT_EQ(pending.metadata, std::to_string(shown));
                expect_picture(pending, UYVA, source.at(shown));
            }
        }
        // Nothing flushes the decoder at the end, so of 8 pictures at least 5 and fewer than 8
        // come out.
        EXPECT_THAT(shown, testing::AllOf(testing::Ge(5), testing::Lt(source.length))) << "the last ones are held back";
    }
}

TEST_F(with_ffmpeg, pictures_held_back_for_reordering_come_out_before_the_next_stream) {
    const std::string reordering = "-c:v libx264 -qp 4 -x264-params bframes=2:b-adapt=0:scenecut=0";
    // A key frame with another configuration, and pictures of another size.
    const std::pair<clip, clip> streams[] = {
        {{H264, reordering, {}, 8}, {H264, reordering + " -coder cavlc", {.brightness = 5}, 8}},
        {{H264, reordering, {}, 8}, {H264, reordering, {.width = 80, .brightness = 5}, 8}},
        {{A264, reordering, {.has_alpha = true}, 8},
         {A264, reordering, {.width = 80, .brightness = 5, .has_alpha = true}, 8}},
    };
    for (const auto& [first, next] : streams) {
        SCOPED_TRACE(name_of(next.code) + ' ' + next.encoder + " at width " + std::to_string(next.first.width));
        holder = video_codec_holder(allow_ffmpeg);
        int shown = 0;
        for (const clip* source : {&first, &next}) {
            for (const packet& each : source->encoded()) {
                video_frame_descriptor pending;
                ASSERT_TRUE(holder.submit(pending, source->descriptor(), each.frame));
                // The limit of 16 pictures ends the loop should the holder go on announcing more.
                for (; pending.fourcc != 0 && shown < 2 * first.length; ++shown) {
                    SCOPED_TRACE(shown);
                    // The first 8 pictures have to be those of the first clip, whichever packet
                    // releases them; from the ninth on they are compared with the second clip,
                    // starting again at 0.
                    expect_picture(pending, UYVY, (shown < first.length ? first : next).at(shown % first.length));
                }
            }
        }
        // All 8 of the first stream and at least 5 of the second, whose last ones stay held back.
        EXPECT_GE(shown, first.length + 5);
    }
}

TEST_F(with_ffmpeg, a_new_configuration_takes_effect) {
    // Both have the same size and FourCC. Only the entropy coding in the configuration differs, so
    // a decoder that kept the old one would misread the second clip.
    const clip before{H264, x264}, after{H264, x264 + " -coder cavlc", {.brightness = 30}};
    expect_clip(before, before.encoded(), UYVY);
    expect_clip(after, after.encoded(), UYVY);
}

TEST_F(with_ffmpeg, bad_frames_fail_and_the_next_good_ones_decode) {
    for (const clip& source : {clip{H264, x264}, clip{A264, x264, {.has_alpha = true}}}) {
        const std::vector<packet> packets = source.encoded();
        const bytes& good = packets.at(0).frame;
        // In turn: a payload of garbage, a header without payload, no bytes at all, a header one
        // byte short of its 44, and a frame without its last byte.
        std::vector<bytes> bad = {test::with_header(bytes(100, 0xFF)),
                                  test::with_header({}),
                                  {},
                                  bytes(good.begin(), good.begin() + 43),
                                  bytes(good.begin(), good.end() - 1)};
        // The payload size, nearly 2^32: added to the size of the header it would wrap in 32 bits.
        lib::store_le<std::uint32_t>(&bad.emplace_back(good)[36], 0xFFFFFFF0);
        if (source.code == A264) {
            // Inside a stream with alpha the header has to name the plain codec. The alpha code
            // itself, or a format of another kind, must be refused.
            for (const std::uint32_t inner : {A264, VRQ2, UYVY})
                lib::store_le<std::uint32_t>(&bad.emplace_back(good)[4], inner);
        }

        video_frame_descriptor out;
        for (const bytes& frame : bad) {
            EXPECT_FALSE(holder.submit(out, source.descriptor(), frame)) << frame.size();
            // A whole good clip after each bad frame shows that the failure doesn't stick.
            expect_clip(source, packets, BGRA);
        }
        EXPECT_FALSE(video_codec_holder(0).submit(out, source.descriptor(), good)) << "FFmpeg is not allowed";
        // With alpha the coded picture is twice as high, and twice INT32_MAX doesn't fit in an
        // int.
        EXPECT_FALSE(holder.submit(out, {.fourcc = A264, .width = 64, .height = INT32_MAX}, good));
    }
}

/// The most that the process has held since the last call, above what it held then, in MiB.
class resident_peak {
public:
    resident_peak() : start_(reset()) {}
    double growth_mib() const { return static_cast<double>(read("VmHWM:") - start_) / 1024; }

private:
    // Finds a line of the process status by its name; the value is in KiB, hence the division by
    // 1024 above. A field that is absent reads as 0.
    static long read(std::string_view field) {
        std::istringstream status(test::read_file("/proc/self/status"));
        for (std::string line; std::getline(status, line);)
            if (line.starts_with(field)) return std::stol(line.substr(field.size()));
        return 0;
    }
    static long reset() {
        // Writing 5 sets the kernel's peak of resident memory back to what is resident now.
        // Without it VmHWM would still hold the peak of an earlier stream.
        test::write_file("/proc/self/clear_refs", "5");
        return read("VmRSS:");
    }

    long start_;
};

TEST_F(with_ffmpeg, a_picture_far_larger_than_announced_is_refused_before_it_is_decoded) {
    namespace coded = test::coded_pictures;
    struct bomb {
        std::uint32_t code;
        video_frame_descriptor announced;
        bytes frame;
        const char* what;
    };
    const bytes large_h264 = coded::h264_key_frame(1024, 1024);
    // The announced size is small and the coded one large, with the true size given in the frames
    // or only in the extradata. At one byte a pixel the luma of 15360x15360 alone takes 225 MiB,
    // so a decoder that fills such a picture goes far beyond the limit checked below.
    const bomb bombs[] = {
        {H264, {.fourcc = H264, .width = 64, .height = 48}, test::with_header(large_h264), "H.264 in its frames"},
        {H264,
         {.fourcc = H264, .width = 64, .height = 48},
         test::with_header(coded::units_of(large_h264).back(), {.extradata = large_h264}),
         "H.264 in its configuration"},
        {H264,
         {.fourcc = H264, .width = 640, .height = 360},
         test::with_header(coded::h264_key_frame(15360, 15360, 0, 1)),
         "H.264 of 15360x15360"},
        {HEVC,
         {.fourcc = HEVC, .width = 640, .height = 360},
         test::with_header(coded::hevc_key_frame(8192, 4320), {.fourcc = HEVC}),
         "HEVC of 8192x4320"},
        {A264, {.fourcc = A264, .width = 64, .height = 48}, test::with_header(large_h264), "H.264 with alpha"},
    };
    // FFmpeg's libraries and tables, which the first stream loads, are not the bombs' doing.
    video_frame_descriptor out;
    for (const std::uint32_t code : {H264, HEVC})
        ASSERT_TRUE(
            video_codec_holder(allow_ffmpeg)
                .submit(out, {.fourcc = code, .width = 64, .height = 48},
                        test::with_header(code == H264 ? coded::h264_key_frame(64, 48) : coded::hevc_key_frame(64, 48),
                                          {.fourcc = code})));

    for (const bomb& each : bombs) {
        // Made anew for each stream, so each is measured from its own start.
        const resident_peak peak;
        EXPECT_FALSE(holder.submit(out, each.announced, each.frame)) << each.what;
        EXPECT_EQ(out.width, 0) << each.what;
        EXPECT_LT(peak.growth_mib(), 16) << each.what << ": FFmpeg made room for the picture";

        // The same stream goes on when its pictures are the size that its messages say.
        const bool hevc = each.code == HEVC;
        // A stream with alpha announces the height of the visible picture, while the coded one has
        // the alpha below it: 48 announced means 96 coded. After the submit, `out` has to say 48
        // again.
        const int width = each.announced.width, height = each.announced.height * (each.code == A264 ? 2 : 1);
        const bytes honest = hevc ? coded::hevc_key_frame(width, height) : coded::h264_key_frame(width, height);
        ASSERT_TRUE(holder.submit(out, each.announced, test::with_header(honest, {.fourcc = hevc ? HEVC : H264})))
            << each.what;
        EXPECT_EQ(std::pair(out.width, out.height), std::pair(each.announced.width, each.announced.height))
            << each.what;
    }
    expect_clip(clip{H264, x264}, clip{H264, x264}.encoded(), UYVY);
}

TEST_F(with_ffmpeg, the_pictures_that_a_stream_keeps_fit_what_its_announced_size_allows) {
    // The logging settings have to be there from the start, so the test runs again in a process of
    // its own and the first one returns here.
    if (test::ran_in_fresh_process({{"qel.log.enable", "true"}})) return;
    // Sixteen references of 256x192, every picture one of them: deep ones overflow the room of a stream announced at
    // half the size on each side, 4:2:0 ones at 8 bits fit it.
    const std::string references = x264 + " -refs 16";
    // Without padding a 256x192 picture takes 294,912 bytes in 4:4:4 at 10 bits and 73,728 in
    // 4:2:0 at 8 bits. The same announced size can therefore have room for sixteen of one kind and
    // not of the other.
    const struct {
        std::string format;
        video_frame_descriptor announced;
        bool fits;
    } streams[] = {
        {" -pix_fmt yuv444p10le", {.fourcc = H264, .width = 256, .height = 192}, true},
        {" -pix_fmt yuv420p", {.fourcc = H264, .width = 128, .height = 96}, true},
        {" -pix_fmt yuv444p10le", {.fourcc = H264, .width = 128, .height = 96}, false},
    };
    for (const auto& [format, announced, fits] : streams) {
        SCOPED_TRACE(format + " announced at " + std::to_string(announced.width));
        holder = video_codec_holder(allow_ffmpeg);
        // 24 pictures are more than the 16 references, so the decoder reaches the most that it
        // keeps at once, and then has to reuse room.
        const clip source{H264, references + format, {.width = 256, .height = 192}, 24};
        int decoded = 0, refused = 0;
        for (const packet& each : source.encoded()) {
            video_frame_descriptor pending;
            // Counts what the submit says about each picture; the pictures themselves aren't
            // fetched.
            if (!holder.submit(pending, announced, each.frame))
                ++refused;
            else if (pending.width == 256)
                ++decoded;
        }
        EXPECT_EQ(decoded + refused, source.length) << "a picture without room is refused, not held back";
        // Where the room is too small, 5 to 16 pictures must still decode before it runs out: the
        // limit may not strike at the first picture, nor only after all references are in place.
        if (fits)
            EXPECT_EQ(decoded, source.length);
        else
            EXPECT_THAT(decoded, testing::AllOf(testing::Gt(4), testing::Lt(17)));
    }
    holder = video_codec_holder(allow_ffmpeg);
    const std::string log_path = lib::temp_dir() + "qel_log_" + std::to_string(::getpid()) + ".txt";
    const auto refusals = [&] {
        const std::string logged = test::read_file(log_path);
        std::size_t count = 0;
        // Moving on by one character after each match finds the next one, until `find` reports
        // none.
        for (std::size_t at = 0; (at = logged.find("Dropping a picture of 256x192", at)) != std::string::npos; ++at)
            ++count;
        return count;
    };
    // The line may reach the file with some delay, so the test waits for the first one before it
    // counts them.
    EXPECT_TRUE(test::eventually([&] { return refusals() != 0; }));
    EXPECT_EQ(refusals(), 1U) << "a stream's refused pictures are logged once";
}

TEST_F(with_ffmpeg, honest_streams_up_to_8k_keep_every_picture) {
    // As many references as their levels allow at these sizes.
    const struct {
        std::uint32_t code;
        int width, height;
        std::string encoder;
    } streams[] = {
        {H264, 3840, 2160, "-c:v libx264 -preset ultrafast -qp 30 -bf 0 -refs 5 -pix_fmt yuv420p10le"},
        {HEVC, 3840, 2160,
         "-c:v libx265 -preset ultrafast -x265-params log-level=none:qp=30:bframes=0:ref=5:pools=none"
         " -pix_fmt yuv420p10le"},
        {H264, 8192, 4320, "-c:v libx264 -preset ultrafast -qp 30 -bf 0 -refs 5 -pix_fmt yuv420p"},
    };
    for (const auto& [code, width, height, encoder] : streams) {
        const std::string size = std::to_string(width) + 'x' + std::to_string(height);
        SCOPED_TRACE(name_of(code) + ' ' + size);
        holder = video_codec_holder(allow_ffmpeg);
        const video_frame_descriptor announced{.fourcc = code, .width = width, .height = height};
        // FFmpeg's own test source draws these pictures, which spares the test from building large
        // raw files. They are checked for their size and not for their contents.
        const std::vector<packet> packets =
            encode({}, "-f lavfi -i testsrc2=rate=30:size=" + size, "-frames:v 8 " + encoder, code);
        ASSERT_EQ(packets.size(), 8U);
        // No picture may be refused, so the room given to a stream of this announced size has to
        // cover its references at 10 bits too.
        for (const packet& each : packets) {
            video_frame_descriptor pending;
            ASSERT_TRUE(holder.submit(pending, announced, each.frame));
            EXPECT_EQ(std::pair(pending.width, pending.height), std::pair(width, height));
        }
    }
}

TEST_F(with_ffmpeg, the_room_of_a_stream_is_given_back_at_its_end) {
    const clip source{H264, x264 + " -refs 16 -pix_fmt yuv444p10le", {.width = 256, .height = 192}, 24};
    const video_frame_descriptor announced{.fourcc = H264, .width = 128, .height = 96};
    const auto* av = details::ffmpeg_dynamic_loading::ensure_loaded();
    ASSERT_TRUE(av);
    // Sized for 128x96 while the pictures are 256x192 and deep, so that it is sure to fill up. It
    // stands outside the block below because the decoder holds a pointer to it and gives memory
    // back to it when it ends.
    details::picture_room room(*av, announced.width, announced.height);
    {
        details::ffmpeg_decoder decoder(
            *av, *av->avcodec_find_decoder(AV_CODEC_ID_H264), [](AVCodecContext&) {}, &room);
        std::size_t most_held = 0;
        for (const packet& each : source.encoded()) {
            // Here the test does what the holder otherwise does: it takes payload, extradata and
            // the key frame flag out of the framed packet.
            decoder.send({compressed_video_payload(announced, each.frame),
                          compressed_video_extradata(announced, each.frame), is_keyframe(announced, each.frame)},
                         {});
            while (decoder.receive() == details::ffmpeg_decoder::outcome::frame) continue;
            // Looks at the room after each packet, as it is empty again once the decoder has gone.
            most_held = std::max(most_held, room.held());
        }
        EXPECT_GT(room.refused(), 0);
        // The upper bound is the rule; the lower one shows that the pictures' memory was really
        // counted, as a room that stayed at 0 would keep the upper bound too.
        EXPECT_THAT(most_held, testing::AllOf(testing::Gt(room.most() / 2), testing::Le(room.most())));
    }
    EXPECT_EQ(room.held(), 0U) << "what the pictures held went back with the decoder";
}

// H.264 and HEVC units can be divided by start codes or preceded by their lengths. The second form
// needs a configuration record in the extradata, from which the decoder learns how to read them.
TEST_F(with_ffmpeg, takes_units_behind_their_lengths_as_its_configuration_record_says) {
    namespace coded = test::coded_pictures;
    for (const std::uint32_t code : {H264, HEVC}) {
        const bytes frame = code == H264 ? coded::h264_key_frame(640, 360) : coded::hevc_key_frame(640, 360);
        // Only the last unit of the key frame, its slice, goes into the payload. The parameter
        // sets before it are left to the record, so the decoder can't find the size without
        // reading that.
        const bytes slice = coded::with_lengths({coded::units_of(frame).back()});
        const bytes record = coded::configuration_record(code == HEVC, frame);
        video_frame_descriptor out;
        ASSERT_TRUE(holder.submit(out, {.fourcc = code, .width = 640, .height = 360},
                                  test::with_header(slice, {.fourcc = code, .extradata = record})));
        EXPECT_EQ(std::pair(out.width, out.height), std::pair(640, 360)) << name_of(code);
    }
}

TEST_F(with_ffmpeg, the_key_frame_after_half_a_picture_decodes) {
    // Two slices a picture give a place at which a picture can be cut.
    const clip source{H264, x264 + " -slices 2"};
    const std::vector<packet> packets = source.encoded();
    const auto submit_slice = [&](int index, bool second) {
        const buffer_view whole = compressed_video_payload(source.descriptor(), packets.at(index).frame);
        // The last start code in the packet is that of the second slice, so everything from there
        // on is the second half.
        const auto middle = std::ranges::find_end(whole, bytes{0, 0, 1}).begin();
        const bytes slice = second ? bytes(middle, whole.end()) : bytes(whole.begin(), middle);
        video_frame_descriptor out;
        // Only the first packet of the clip is a key frame, and both of its halves are marked so.
        EXPECT_TRUE(holder.submit(out, source.descriptor(), test::with_header(slice, {.keyframe = index == 0})));
        return out;
    };

    expect_clip(source, packets, UYVY);
    // Half a picture is accepted but announces nothing; the second half completes it.
    EXPECT_EQ(submit_slice(0, false).fourcc, 0U);
    EXPECT_EQ(submit_slice(0, true).fourcc, UYVY) << "a picture may come in pieces";
    // This half is left without its other one. The clip that follows begins with a key frame,
    // which has to decode as if nothing were outstanding.
    EXPECT_EQ(submit_slice(1, false).fourcc, 0U);
    expect_clip(source, packets, UYVY);
}

TEST_F(with_ffmpeg, its_complaints_go_to_the_log_and_not_to_standard_error) {
    // Debug level is needed as well, since FFmpeg's lines are logged at that level.
    if (test::ran_in_fresh_process({{"qel.log.enable", "true"}, {"qel.log.level", "debug"}})) return;
    const bytes h264 = clip{H264, x264}.encoded().at(0).frame;
    // A superframe whose index announces more bytes than there are.
    bytes vp9(10);
    vp9.insert(vp9.end(), {0xC1, 0xFF, 0xFF, 0xC1});
    vp9 = test::with_header(vp9, {.fourcc = VP90});

    const std::string errors = test::make_temp_dir() + "errors";
    // Standard error is sent to a file while the two submits run. The saved descriptor puts it
    // back before the file is read.
    const int standard_error = ::dup(2), file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ::dup2(file, 2);
    video_frame_descriptor out;
    // The announced size alone is what FFmpeg objects to, and the log line expected below names
    // it.
    EXPECT_FALSE(holder.submit(out, {.fourcc = H264, .width = 20'000, .height = 34'000}, h264));
    EXPECT_FALSE(holder.submit(out, {.fourcc = VP90, .width = 64, .height = 48}, vp9));
    ::dup2(standard_error, 2);
    ::close(standard_error);
    ::close(file);

    EXPECT_EQ(test::read_file(errors), "");
    const std::string log_path = lib::temp_dir() + "qel_log_" + std::to_string(::getpid()) + ".txt";
    const auto logged = [&](const std::string& line) {
        return test::read_file(log_path).find("[ffmpeg] [debug] " + line) != std::string::npos;
    };
    EXPECT_TRUE(test::eventually([&] { return logged("[IMGUTILS] Picture size 20000x34000 is invalid"); }));
    EXPECT_TRUE(logged("[vp9_superframe_split] Invalid frame size")) << test::read_file(log_path);
}

TEST_F(with_ffmpeg, a_line_written_in_pieces_is_logged_as_one) {
    if (test::ran_in_fresh_process({{"qel.log.enable", "true"}, {"qel.log.level", "debug"}})) return;
    ASSERT_TRUE(details::ffmpeg_dynamic_loading::ensure_loaded());
    // RTLD_NOLOAD finds the library only if the process has it loaded already. This gives the same
    // copy whose log output was redirected, and not a second one with the default output.
    void* const avutil =
        ::dlopen(("libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR)).c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(avutil, nullptr);
    const auto log = reinterpret_cast<void (*)(void*, int, const char*, ...)>(::dlsym(avutil, "av_log"));
    // Three calls make two lines. The first line ends inside the second call, and the rest of that
    // call waits for the third, which has another level.
    log(nullptr, AV_LOG_ERROR, "values: %d, ", 1);
    log(nullptr, AV_LOG_ERROR, "%d\nand on", 2);
    log(nullptr, AV_LOG_WARNING, " the next line\n");
    ::dlclose(avutil);

    const std::string log_path = lib::temp_dir() + "qel_log_" + std::to_string(::getpid()) + ".txt";
    // The word is only in the last piece, so once it is in the file both lines can be checked.
    ASSERT_TRUE(test::eventually([&] { return test::read_file(log_path).find("line") != std::string::npos; }));
    const std::string logged = test::read_file(log_path);
    EXPECT_THAT(logged, testing::HasSubstr("[ffmpeg] [debug] [FFmpeg] values: 1, 2\n"));
    EXPECT_THAT(logged, testing::HasSubstr("[ffmpeg] [debug] [FFmpeg] and on the next line\n"));
}

float tone(int channel, int time) {
    return 0.3F * std::sin(2 * std::numbers::pi * (440 + 310 * channel) * time / 48000);
}

TEST_F(with_ffmpeg, aac_matches_its_source_after_a_corrupt_first_frame) {
    // An AAC frame has 1024 samples for each channel.
    constexpr int length = 1024, frames = 6;
    // No flags here: AAC has to decode without `allow_ffmpeg`, which the video formats need.
    audio_codec_holder audio(0);
    for (const int channels : {2, 16}) {
        bytes raw(frames * length * channels * sizeof(float));
        // The raw samples are interleaved, so `i % channels` is the channel and `i / channels` the
        // time. Three tones repeat over the channels, at 440, 750 and 1060 Hz.
        for (int i = 0; i < frames * length * channels; ++i)
            lib::store_le<float>(&raw[i * sizeof(float)], tone(i % channels % 3, i / channels));
        // Noise substitution and intensity stereo are turned off, because they keep how a sound is
        // heard but not its waveform, which is compared here.
        const std::vector<packet> packets =
            encode(raw, "-f f32le -ar 48000 -ac " + std::to_string(channels),
                   "-c:a aac -aac_pns 0 -aac_is 0 -b:a " + std::to_string(128 * channels) + 'k', AAC);

        audio_frame_descriptor in{.fourcc = AAC, .samples = length, .channels = channels, .sample_rate = 48000},
            pending;
        // A broken configuration comes first; the good packets after it, with their own extradata,
        // must still get a decoder.
        EXPECT_FALSE(audio.submit(pending, in, test::with_header({1}, {.extradata = {0xFF, 0xFF}})));
        std::vector<float> samples(channels * length);
        // The timecode doubles as the index of the packet, so five are decoded and `samples` ends
        // with the fifth.
        for (in.timecode = 0; in.timecode < frames - 1; ++in.timecode) {
            ASSERT_TRUE(audio.submit(pending, in, packets.at(in.timecode).frame));
            ASSERT_EQ(std::pair(pending.samples, pending.channels), std::pair(length, channels));
            EXPECT_EQ(pending.timecode, in.timecode);
            ASSERT_TRUE(audio.fetch(pending, pending, samples.data(), length * sizeof(float)));
            EXPECT_EQ(pending.samples, 0);
        }
        // The encoder puts one frame of its own in front.
        for (int channel = 0; channel < channels; ++channel) {
            // With that extra frame the fifth packet holds the fourth frame of the source, which
            // starts at sample 3 * 1024 = 3072. The error is averaged over the frame and must stay
            // below a tenth of the tone's height of 0.3.
            double squares = 0;
            for (int i = 0; i < length; ++i)
                squares += std::pow(samples[channel * length + i] - tone(channel % 3, (frames - 3) * length + i), 2);
            EXPECT_LT(std::sqrt(squares / length), 0.03) << channel << " of " << channels;
        }
    }
}

TEST(without_ffmpeg, its_formats_fail_cleanly) {
    // The library's own name for libavcodec goes first; here it leads to a library that has none of the functions.
    const std::string folder = test::make_temp_dir();
    if (!test::is_emulated()) {
        // Takes the path of the math library from this process's own memory map: a real library
        // that can be loaded but lacks FFmpeg's functions.
        const std::string other =
            test::shell("grep -m1 -o '/.*/libm\\.so.*' /proc/" + std::to_string(getpid()) + "/maps");
        std::filesystem::create_symlink(other.substr(0, other.find('\n')),
                                        folder + "libavcodec-qel.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR));
        // The loader reads LD_LIBRARY_PATH when a process starts, so setting it here would come
        // too late for this one.
        if (test::ran_in_fresh_process({{"LD_LIBRARY_PATH", folder}})) return;
    }

    EXPECT_FALSE(create_audio_codec({.fourcc = AAC, .channels = 2, .sample_rate = 48000}));
    // Even with leave to use FFmpeg no codec may be made; the failure has to show as an empty
    // result.
    for (const std::uint32_t code : {H264, HEVC, VP90, VRQ3})
        EXPECT_FALSE(create_video_codec({.fourcc = code}, allow_ffmpeg));
    video_frame_descriptor out;
    EXPECT_FALSE(video_codec_holder(allow_ffmpeg)
                     .submit(out, {.fourcc = A264, .width = 64, .height = 48}, test::with_header({1})));
}

/// None of FFmpeg's software decoders for these formats delivers the semi-planar layouts or alpha.
TEST(color_conversion, takes_semi_planar_pictures_and_alpha) {
    scene shown;
    // Refers to `shown` rather than copying it, so each call compares with the scene as it is at
    // that moment. The scene must therefore be changed before the next frame is built and checked.
    const auto expect_layouts = [&](const AVFrame& from, std::initializer_list<std::uint32_t> layouts) {
        for (const std::uint32_t layout : layouts) {
            picture to(layout, shown.width, shown.height);
            ASSERT_TRUE(details::color_conversion::convert(from, layout, {to.data.data(), std::ptrdiff_t(to.stride)}));
            EXPECT_LE(difference(to, picture(layout, shown)), test::tolerance(layout))
                << from.format << name_of(layout);
        }
    };
    // Builds a frame that only points to the caller's memory and owns no buffers, so the planes
    // have to outlive its use.
    const auto frame_of = [&](AVPixelFormat format,
                              std::initializer_list<std::pair<std::uint8_t*, std::size_t>> planes) {
        AVFrame frame{};
        frame.format = format;
        frame.width = shown.width;
        frame.height = shown.height;
        for (int i = 0; const auto& [data, stride] : planes) {
            frame.data[i] = data;
            frame.linesize[i++] = stride;
        }
        return frame;
    };

    picture nv12(NV12, shown);
    // The chroma plane follows the luma rows directly and has the same stride, as a Cb and Cr pair
    // takes as much as two luma samples.
    expect_layouts(frame_of(AV_PIX_FMT_NV12,
                            {{&nv12.data[0], nv12.stride}, {&nv12.data[nv12.stride * shown.height], nv12.stride}}),
                   {UYVY, UYVA, BGRA, RGBX, NV12, P216});

    shown.matrix = 2020;
    picture p216(P216, shown);
    // P216 has a chroma row for every luma row and P010 one for every two, so the doubled chroma
    // stride skips every other row. Both keep their samples in the high bits of 16, so the same
    // memory serves for both.
    expect_layouts(frame_of(AV_PIX_FMT_P010LE,
                            {{&p216.data[0], p216.stride}, {&p216.data[p216.stride * shown.height], 2 * p216.stride}}),
                   {UYVY, UYVA, BGRA, RGBX, NV12, P216});

    // Assigning the whole scene also puts the matrix back to its default.
    shown = {.has_alpha = true};
    bytes luma, cb, cr, alpha;
    // Chroma is taken from the columns in turn, Cb from even and Cr from odd ones, so each of its
    // planes is half as wide as the luma, which is why the strides below are halved.
    for (int y = 0; y < shown.height; ++y) {
        for (int x = 0; x < shown.width; ++x) {
            luma.push_back(shown.luma(x, y));
            alpha.push_back(shown.alpha(x, y));
            (x % 2 ? cr : cb).push_back(x % 2 ? shown.cr(x, y) : shown.cb(x, y));
        }
    }
    const std::size_t width = shown.width;
    expect_layouts(
        frame_of(AV_PIX_FMT_YUVA422P,
                 {{luma.data(), width}, {cb.data(), width / 2}, {cr.data(), width / 2}, {alpha.data(), width}}),
        {UYVY, UYVA, BGRA, RGBX});
}

}  // namespace
