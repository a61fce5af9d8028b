// The vector types of the codec, once for each of Highway's targets.

#if defined(QEL_VORQ_VECTOR_OPS_INL_H) == defined(HWY_TARGET_TOGGLE)
#ifdef QEL_VORQ_VECTOR_OPS_INL_H
#undef QEL_VORQ_VECTOR_OPS_INL_H
#else
#define QEL_VORQ_VECTOR_OPS_INL_H
#endif

#include <hwy/highway.h>

#include <cstdint>

#include "codecs/vorq/strip.h"

HWY_BEFORE_NAMESPACE();
namespace Processing::QEL::Codecs::details::vorq::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

using word_tag = hn::CappedTag<std::int16_t, strip_width / 2>;
using unsigned_tag = hn::RebindToUnsigned<word_tag>;
using byte_tag = hn::Repartition<std::uint8_t, word_tag>;
using sum_tag = hn::RepartitionToWide<word_tag>;

/// As many bytes as a vector has words.
using narrow_tag = hn::Rebind<std::uint8_t, word_tag>;

using words = hn::Vec<word_tag>;
using sums = hn::Vec<sum_tag>;

inline constexpr int lanes = static_cast<int>(hn::MaxLanes(word_tag()));

HWY_INLINE words load(const strip_line& line, int x) { return hn::Load(word_tag(), &line[x]); }
HWY_INLINE void store(words values, strip_line& line, int x) { hn::Store(values, word_tag(), &line[x]); }

}  // namespace Processing::QEL::Codecs::details::vorq::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
