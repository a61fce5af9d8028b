#pragma once

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "recv/frames/frame_allocator.h"
#include "recv/frames/host_room.h"

// Frames on their way to the host. They free themselves unless they are released into the host's record.
namespace qel::reference::recv {

/// Frees a text of `copy_text` or of the C allocator.
struct free_text {
    void operator()(const char* text) const;
};

/// A terminated text from the C allocator, as the host gets it. A long one is mapped from the system on its own, since
/// the allocator would keep its memory in the arena of the thread that copied it long after it is freed.
using host_text = std::unique_ptr<char, free_text>;

host_text copy_text(std::string_view text);

/// A video or audio record with its buffer and its metadata text, and the bytes it holds of a receiver's room while it
/// waits for the host. The allocator must outlive it.
template <class Record>
class owned_frame {
public:
    owned_frame() = default;

    /// Gets a buffer for a record that has neither buffer nor text. The frame is empty when there is none.
    owned_frame(recv_frame_allocator<Record>& allocator, const Record& format, std::optional<std::string_view> metadata)
        : record_(format) {
        if (metadata) set_metadata(*metadata);
        if (allocator.allocate_frame(record_)) allocator_ = &allocator;
    }

    owned_frame(owned_frame&& other) noexcept { swap(other); }
    owned_frame& operator=(owned_frame other) noexcept {
        swap(other);
        return *this;
    }
    ~owned_frame() {
        if (allocator_) allocator_->free_frame(record_);
    }

    explicit operator bool() const { return allocator_ != nullptr; }
    Record& operator*() { return record_; }
    Record* operator->() { return &record_; }

    void set_metadata(std::string_view text) {
        metadata_ = copy_text(text);
        record_.metadata = metadata_.get();
    }

    /// What it holds of the host's memory: its buffer as the pool makes it, and its text.
    std::size_t bytes() const {
        const std::size_t text = record_.metadata ? std::char_traits<char>::length(record_.metadata) + 1 : 0;
        return recv_frame_allocator<Record>::buffer_size(record_).value_or(0) + text;
    }
    host_charge& charge() { return charge_; }

    /// Hands the buffer and the text to the host, which frees them.
    Record release() {
        allocator_ = nullptr;
        charge_.release();
        record_.metadata = metadata_.release();
        return record_;
    }

private:
    void swap(owned_frame& other) noexcept {
        std::swap(allocator_, other.allocator_);
        std::swap(record_, other.record_);
        std::swap(metadata_, other.metadata_);
        std::swap(charge_, other.charge_);
    }

    recv_frame_allocator<Record>* allocator_ = nullptr;
    Record record_{};
    host_text metadata_;
    host_charge charge_;
};

using video_frame = owned_frame<video_record>;
using audio_frame = owned_frame<audio_record>;

struct metadata_frame {
    std::int32_t length = 0;
    std::int64_t timecode = 0;
    host_text text;
    host_charge held;

    std::size_t bytes() const { return text ? std::size_t(std::max(length, 1)) : 0; }
    host_charge& charge() { return held; }

    QELlib_metadata_frame_t release() {
        held.release();
        return {length, timecode, text.release()};
    }
};

/// A C text that may be null, as the `metadata` of a new frame.
inline std::optional<std::string_view> optional_text(const char* text) {
    if (!text) return std::nullopt;
    return text;
}

}  // namespace qel::reference::recv
