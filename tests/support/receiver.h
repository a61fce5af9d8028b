/*
 * Wraps a library receive handle for tests, from its creation to its destruction. The capture
 * methods go through `take`, which passes over status changes and returns a shared pointer that
 * gives the frame back to the library. The `try_` forms return null when nothing comes; `video`,
 * `audio` and `metadata` wait for the full patience and turn that null into an exception.
 */
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "QELlib.h"
#include "tests/support/wait.h"

namespace test {

struct receiver_settings {
    std::string url{};
    std::string source_name{};
    std::int32_t color_format = QELlib_recv_color_format_native;
    std::int32_t bandwidth = QELlib_recv_bandwidth_highest;
    bool allow_fields = true;
    std::string name{};
    std::string config_json{};
};

/// A captured frame, which frees itself. It must not outlive its receiver.
template <class Record>
using captured = std::shared_ptr<const Record>;

// Borrows the text without copying it, so `text` must outlive the record. The cast is there
// because the field is a non-const pointer.
inline QELlib_metadata_frame_t metadata_record(const char* text, std::int64_t timecode = 0) {
    return {0, timecode, const_cast<char*>(text)};
}

/// A receive handle, and converts to one.
class receiver {
public:
    explicit receiver(const receiver_settings& settings = {}) {
        // The pointers lead into `settings`, which lives until the constructor is done even when
        // it is a temporary.
        const QELlib_recv_create_v3_t create{{settings.source_name.c_str(), settings.url.c_str()},
                                             settings.color_format,
                                             settings.bandwidth,
                                             settings.allow_fields,
                                             settings.name.c_str()};
        handle_ = QELlib_recv_create_v4(&create, settings.config_json.c_str());
        // A constructor that throws runs no destructor, so a finished object has a non-null handle
        // to destroy.
        if (!handle_) throw std::runtime_error("no receiver");
    }
    receiver(const receiver&) = delete;
    receiver& operator=(const receiver&) = delete;
    ~receiver() { QELlib_recv_destroy(handle_); }

    // Lends the handle to library calls. Ownership stays here, so the caller must not destroy it.
    operator QELlib_recv_instance_t() const { return handle_; }

    void connect(const std::string& url, const std::string& name = {}) const {
        // The struct takes the name first, the reverse of this method's parameters.
        const QELlib_source_t source{name.c_str(), url.c_str()};
        QELlib_recv_connect(handle_, &source);
    }

    // Exactly one connection counts: with 0 or 2 this is false.
    bool is_connected() const { return QELlib_recv_get_no_connections(handle_) == 1; }

    bool send(const std::string& text, std::int64_t timecode = 0) const {
        const QELlib_metadata_frame_t frame = metadata_record(text.c_str(), timecode);
        return QELlib_recv_send_metadata(handle_, &frame);
    }

    // The next frame of one kind, or null when none comes in time. Status changes are passed over.

    captured<QELlib_video_frame_v2_t> try_video(std::chrono::milliseconds limit = {}) const {
        // The release function also fixes the record type, which `take` deduces from its
        // parameter. The null arguments below stand for the kinds that are not wanted, and the
        // default limit gives a timeout of 0.
        return take(QELlib_recv_free_video_v2, [&](QELlib_video_frame_v2_t* frame) {
            return QELlib_recv_capture_v3(handle_, frame, nullptr, nullptr, limit.count());
        });
    }
    captured<QELlib_audio_frame_v3_t> try_audio(std::chrono::milliseconds limit = {}) const {
        return take(QELlib_recv_free_audio_v3, [&](QELlib_audio_frame_v3_t* frame) {
            return QELlib_recv_capture_v3(handle_, nullptr, frame, nullptr, limit.count());
        });
    }
    captured<QELlib_metadata_frame_t> try_metadata(std::chrono::milliseconds limit = {}) const {
        return take(QELlib_recv_free_metadata, [&](QELlib_metadata_frame_t* frame) {
            return QELlib_recv_capture_v3(handle_, nullptr, nullptr, frame, limit.count());
        });
    }

    // The same for a frame that must come. They throw when patience runs out.

    captured<QELlib_video_frame_v2_t> video() const { return required(try_video(patience)); }
    captured<QELlib_audio_frame_v3_t> audio() const { return required(try_audio(patience)); }
    captured<QELlib_metadata_frame_t> metadata() const { return required(try_metadata(patience)); }

    QELlib_recv_performance_t received() const {
        QELlib_recv_performance_t total;
        QELlib_recv_get_performance(handle_, &total, nullptr);
        return total;
    }
    QELlib_recv_performance_t dropped() const {
        QELlib_recv_performance_t lost;
        QELlib_recv_get_performance(handle_, nullptr, &lost);
        return lost;
    }
    QELlib_recv_queue_t waiting() const {
        QELlib_recv_queue_t depths;
        QELlib_recv_get_queue(handle_, &depths);
        return depths;
    }

    /// What a function such as `QELlib_recv_get_web_control` returns; "(null)" for null.
    std::string text(const char* (*get)(QELlib_recv_instance_t)) const {
        const char* const given = get(handle_);
        // The copy has to be made before the string goes back to the library.
        std::string copy = given ? given : "(null)";
        QELlib_recv_free_string(handle_, given);
        return copy;
    }

private:
    template <class Record, class Capture>
    captured<Record> take(void (*release)(QELlib_recv_instance_t, const Record*), Capture capture) const {
        Record frame;
        QELlib_frame_type_e type;
        // Each pass starts with the full limit, so status changes can stretch the wait: with a
        // limit of 100 ms, one that arrives after 60 ms allows about 160 ms in all.
        do type = capture(&frame);
        while (type == QELlib_frame_type_status_change);
        if (type == QELlib_frame_type_none) return nullptr;
        // The deleter runs once, when the last copy of the pointer goes. It releases the frame
        // before deleting the record because `release` is given that record. The handle is
        // captured by value, so the deleter does not refer to this object.
        return {new Record(frame), [handle = handle_, release](const Record* done) {
                    release(handle, done);
                    delete done;
                }};
    }

    template <class Record>
    static captured<Record> required(captured<Record> frame) {
        if (!frame) throw std::runtime_error("no frame came");
        return frame;
    }

    QELlib_recv_instance_t handle_;
};

}  // namespace test
