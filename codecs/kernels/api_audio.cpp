/*
 * Implements the C functions that convert audio frames between planar float and three interleaved
 * layouts. Each forwards to `to_interleaved` or `from_interleaved`, which check the arguments and
 * work on the second version of the planar record, whichever version the caller uses.
 * `convert_frame` then fills in the description, and the types of the two frames select the
 * `convert_samples` overload. The caller supplies the sample memory, and nothing is kept between
 * calls.
 */
#include <cmath>

#include "QELlib.h"
#include "codecs/kernels/audio_conversion.h"
#include "core/api_guard.h"
#include "core/frame_versions.h"

namespace {

using planar_frame = QELlib_audio_frame_v2_t;
using frame_16s = QELlib_audio_frame_interleaved_16s_t;
using frame_32s = QELlib_audio_frame_interleaved_32s_t;
using frame_32f = QELlib_audio_frame_interleaved_32f_t;

/// The float that an integer frame's full scale stands for.
template <class Interleaved>
float peak_of(const Interleaved& frame) {
    // The level is in decibels above 1.0: 0 gives 1, and 20 gives 10^(20 * 0.05) = 10.
    return std::pow(10.0F, static_cast<float>(frame.reference_level) * 0.05F);
}

// The level is read from the target, so the caller must set it before converting. At level 20 a
// float of 10.0 becomes 32767.
void convert_samples(const planar_frame& from, const frame_16s& to) {
    audio_conversion::planar_float_to_int16_interleaved(from.data, from.channel_stride, to.data, from.sample_count,
                                                        from.channel_count, peak_of(to));
}

void convert_samples(const planar_frame& from, const frame_32s& to) {
    audio_conversion::planar_float_to_int32_interleaved(from.data, from.channel_stride, to.data, from.sample_count,
                                                        from.channel_count, peak_of(to));
}

// A float target needs no scaling, so no reference level is read.
void convert_samples(const planar_frame& from, const frame_32f& to) {
    audio_conversion::planar_float_to_float_interleaved(from.data, from.channel_stride, to.data, from.sample_count,
                                                        from.channel_count);
}

// Here the level belongs to the source: at level 20 a sample of 32767 becomes about 10.0.
void convert_samples(const frame_16s& from, const planar_frame& to) {
    audio_conversion::int16_interleaved_to_planar_float(from.data, to.data, to.channel_stride, from.sample_count,
                                                        from.channel_count, peak_of(from));
}

void convert_samples(const frame_32s& from, const planar_frame& to) {
    audio_conversion::int32_interleaved_to_planar_float(from.data, to.data, to.channel_stride, from.sample_count,
                                                        from.channel_count, peak_of(from));
}

// A gain of exactly 1 selects the path that copies bits instead of multiplying.
void convert_samples(const frame_32f& from, const planar_frame& to) {
    audio_conversion::float_interleaved_to_planar_float(from.data, to.data, to.channel_stride, from.sample_count,
                                                        from.channel_count, 1.0F);
}

// Expects `to.data`, and the stride or reference level where the layout has one, to be set by the
// caller; these are left as they are unless `to.data` is null.
template <class From, class To>
void convert_frame(const From& from, To& to) {
    if (!to.data) {
        // Clears the whole record, including the reference level, so the caller can't learn the
        // needed size from it.
        to = {};
        return;
    }
    to.sample_rate = from.sample_rate;
    to.channel_count = from.channel_count;
    to.sample_count = from.sample_count;
    to.timecode = from.timecode;
    // Without source samples the description is still filled in, while the target's samples stay
    // untouched.
    if (from.data) convert_samples(from, to);
}

/// Only the third version of the record can hold anything else.
template <class Planar>
bool holds_floats(const Planar& frame) {
    // Decided at compile time, so that one template also serves the records that have no such
    // member.
    if constexpr (requires { frame.fourcc; })
        return frame.fourcc == fourcc::FLTp;
    else
        return true;
}

template <class Planar, class Interleaved>
bool to_interleaved(const Planar* from, Interleaved* to) {
    return lib::guarded([&] {
        // The null tests must come first, since `holds_floats` reads through the pointer. A
        // refusal leaves the target untouched.
        if (!from || !to || !holds_floats(*from)) return false;
        convert_frame(lib::convert_audio_record<planar_frame>(*from), *to);
        return true;
    });
}

template <class Interleaved, class Planar>
bool from_interleaved(const Interleaved* from, Planar* to) {
    return lib::guarded([&] {
        // The format is read from the target, so a record that has a `fourcc` must say `FLTp`
        // before the call, although it is the output.
        if (!from || !to || !holds_floats(*to)) return false;
        // Built from zero rather than from the caller's record: only the sample pointer and the
        // channel stride are carried over, and `convert_frame` sets the rest of what it knows.
        planar_frame converted{};
        converted.data = reinterpret_cast<float*>(to->data);
        converted.channel_stride = to->channel_stride;
        // If `to->data` is null this clears `converted`; the caller's record is then overwritten
        // with the cleared one, and the call still returns true.
        convert_frame(*from, converted);
        *to = lib::convert_audio_record<Planar>(converted);
        return true;
    });
}

}  // namespace

// The result is dropped here, as in the other functions that return nothing, so a null argument
// passes without notice.
void QELlib_util_audio_to_interleaved_16s(const QELlib_audio_frame_t* from, frame_16s* to) { to_interleaved(from, to); }

void QELlib_util_audio_to_interleaved_16s_v2(const QELlib_audio_frame_v2_t* from, frame_16s* to) {
    to_interleaved(from, to);
}

// Returns false for a source that isn't `FLTp`, and leaves `to` unchanged then.
bool QELlib_util_audio_to_interleaved_16s_v3(const QELlib_audio_frame_v3_t* from, frame_16s* to) {
    return to_interleaved(from, to);
}

void QELlib_util_audio_to_interleaved_32s_v2(const QELlib_audio_frame_v2_t* from, frame_32s* to) {
    to_interleaved(from, to);
}

bool QELlib_util_audio_to_interleaved_32s_v3(const QELlib_audio_frame_v3_t* from, frame_32s* to) {
    return to_interleaved(from, to);
}

void QELlib_util_audio_to_interleaved_32f(const QELlib_audio_frame_t* from, frame_32f* to) { to_interleaved(from, to); }

void QELlib_util_audio_to_interleaved_32f_v2(const QELlib_audio_frame_v2_t* from, frame_32f* to) {
    to_interleaved(from, to);
}

bool QELlib_util_audio_to_interleaved_32f_v3(const QELlib_audio_frame_v3_t* from, frame_32f* to) {
    return to_interleaved(from, to);
}

void QELlib_util_audio_from_interleaved_16s(const frame_16s* from, QELlib_audio_frame_t* to) {
    from_interleaved(from, to);
}

void QELlib_util_audio_from_interleaved_16s_v2(const frame_16s* from, QELlib_audio_frame_v2_t* to) {
    from_interleaved(from, to);
}

bool QELlib_util_audio_from_interleaved_16s_v3(const frame_16s* from, QELlib_audio_frame_v3_t* to) {
    return from_interleaved(from, to);
}

void QELlib_util_audio_from_interleaved_32s_v2(const frame_32s* from, QELlib_audio_frame_v2_t* to) {
    from_interleaved(from, to);
}

bool QELlib_util_audio_from_interleaved_32s_v3(const frame_32s* from, QELlib_audio_frame_v3_t* to) {
    return from_interleaved(from, to);
}

void QELlib_util_audio_from_interleaved_32f(const frame_32f* from, QELlib_audio_frame_t* to) {
    from_interleaved(from, to);
}

void QELlib_util_audio_from_interleaved_32f_v2(const frame_32f* from, QELlib_audio_frame_v2_t* to) {
    from_interleaved(from, to);
}

// `to` must arrive with its `fourcc`, `data` and `channel_stride` set.
bool QELlib_util_audio_from_interleaved_32f_v3(const frame_32f* from, QELlib_audio_frame_v3_t* to) {
    return from_interleaved(from, to);
}
