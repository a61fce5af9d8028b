#include "recv/frames/frame_allocator.h"

#include <algorithm>

#include "core/api_guard.h"
#include "core/fourcc.h"

namespace qel::reference::recv {
namespace {

constexpr std::int64_t row_alignment = 32;

std::int64_t pool_stride(const buffer_layout& layout) {
    return (layout.least_stride + row_alignment - 1) / row_alignment * row_alignment;
}

template <class Record>
bool allocate_from_pool(void* pool, Record* frame) {
    const buffer_layout layout = buffer_layout::of(*frame).value();
    const std::int64_t stride = pool_stride(layout);
    const std::optional<std::int32_t> size = layout.size_with(stride);
    if (!size) return false;
    frame->data = static_cast<std::uint8_t*>(static_cast<memory::allocator*>(pool)->allocate(*size, row_alignment));
    if (!layout.is_compressed) stride_of(*frame) = static_cast<std::int32_t>(stride);
    return true;
}

template <class Record>
bool release_to_pool(void* pool, const Record* frame) {
    static_cast<memory::allocator*>(pool)->deallocate(frame->data);
    return true;
}

/// What a release hook sees in place of a frame that the host never gave back.
template <class Record>
Record substitute_record(std::uint8_t* data) {
    Record record{};
    if constexpr (std::is_same_v<Record, video_record>) {
        record.fourcc = fourcc::UYVY;
        record.frame_rate_num = 30000;
        record.frame_rate_den = 1001;
        record.format_type = QELlib_frame_format_type_progressive;
    } else {
        record.fourcc = fourcc::FLTp;
        record.sample_rate = 48000;
        record.channel_count = 2;
    }
    record.timecode = QELlib_send_timecode_synthesize;
    record.data = data;
    return record;
}

}  // namespace

template <class Record>
recv_frame_allocator<Record>::~recv_frame_allocator() {
    for (const loan& left : outstanding_) {
        const Record record = substitute_record<Record>(left.data);
        lib::guarded([&] { return left.from.release(left.from.context, &record); });
    }
}

template <class Record>
auto recv_frame_allocator<Record>::pool_hooks() -> hooks {
    return {&pool_, allocate_from_pool<Record>, release_to_pool<Record>};
}

template <class Record>
void recv_frame_allocator<Record>::set_hooks(void* context, allocate_hook allocate, release_hook release) {
    const std::scoped_lock lock(mutex_);
    hooks_ = allocate && release ? hooks{context, allocate, release} : pool_hooks();
}

template <class Record>
bool recv_frame_allocator<Record>::note_loan(const loan& made) noexcept {
    return lib::guarded([&] {
        outstanding_.push_back(made);
        return true;
    });
}

template <class Record>
bool recv_frame_allocator<Record>::allocate_frame(Record& frame) {
    const std::optional<buffer_layout> layout = buffer_layout::of(frame);
    if (!layout) return false;

    // The hook gets a copy, so that it can't change the format that is about to be written.
    Record asked = frame;
    asked.data = nullptr;
    stride_of(asked) = layout->least_stride;
    const std::scoped_lock lock(mutex_);
    if (!lib::guarded([&] { return hooks_.allocate(hooks_.context, &asked); }) || !asked.data) return false;

    if (layout->is_compressed || stride_of(asked) == 0) stride_of(asked) = layout->least_stride;
    if (!layout->size_with(stride_of(asked)) || !note_loan({asked.data, hooks_})) {
        lib::guarded([&] { return hooks_.release(hooks_.context, &asked); });
        return false;
    }
    frame.data = asked.data;
    stride_of(frame) = stride_of(asked);
    return true;
}

template <class Record>
bool recv_frame_allocator<Record>::free_frame(const Record& frame) {
    const std::scoped_lock lock(mutex_);
    const auto found = std::ranges::find(outstanding_, frame.data, &loan::data);
    if (found == outstanding_.end()) return false;
    const hooks from = found->from;
    *found = outstanding_.back();
    outstanding_.pop_back();

    lib::guarded([&] { return from.release(from.context, &frame); });
    return true;
}

template <class Record>
std::optional<std::size_t> recv_frame_allocator<Record>::buffer_size(const Record& format) {
    const std::optional<buffer_layout> layout = buffer_layout::of(format);
    if (!layout) return std::nullopt;
    const std::optional<std::int32_t> size = layout->size_with(pool_stride(*layout));
    if (!size) return std::nullopt;
    return static_cast<std::size_t>(*size);
}

template class recv_frame_allocator<video_record>;
template class recv_frame_allocator<audio_record>;

}  // namespace qel::reference::recv
