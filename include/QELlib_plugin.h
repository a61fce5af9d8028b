/**
 * The interface between QELlib and its plug-ins: shared libraries that add sources, receivers and senders of other
 * kinds. A plug-in implements QEL_plugin_interface_v2 and exports the function qel_plugin_v2.
 *
 * The library loads the plug-ins that ~/.qel/qel-plugins.v1.json names when the first finder, sender or receiver is
 * made, and unloads them with the last. "Sources" adds fixed sources for the plug-ins to receive:
 *
 *     { "QEL_MAJOR_VERSION": 1, "QEL_MINOR_VERSION": 0,
 *       "Plugins": { "Example": { "dylib": "/usr/lib/example.so", "Enabled": true } },
 *       "Sources": { "1": { "Name": "Camera", "IP": "example://192.168.1.20", "Enabled": true } } }
 *
 * - A plug-in must be built with the same C++ standard library as QELlib. The order of the virtual functions is fixed.
 * - Nothing is deleted through these interfaces, and no exception may cross them.
 * - A result of type int32_t is 0 for failure and anything else for success.
 * - Either side may call the other from any thread.
 */
#ifndef QELLIB_PLUGIN_H
#define QELLIB_PLUGIN_H

#include <cstdint>
#include <memory>

#include "QELlib.h"

/* ---- Frames ------------------------------------------------------------------------------------------------------ */

namespace Processing::QEL::Codecs {

/** Describes one video frame. Times are in 100 ns. */
struct video_frame_descriptor {
    std::uint32_t size = sizeof(video_frame_descriptor);
    /** The bytes of a compressed frame. */
    std::uint32_t data_size = 0;
    std::uint32_t fourcc = 0;
    std::int32_t width = 0;
    /** Of a single field, the lines of that field. */
    std::int32_t height = 0;
    bool has_alpha = false;
    std::int32_t frame_rate_n = 0;
    std::int32_t frame_rate_d = 0;
    float aspect_ratio = 0;
    /** 0 progressive, 1 field 0 alone, 2 field 1 alone, 3 both fields on alternate lines. */
    std::int32_t frame_format = 0;
    std::int64_t timecode = 0;
    std::int64_t timestamp = 0;
    /** 1 for the source's high-quality stream, 0 for its low-quality stream. */
    std::uint32_t stream_index = 0;
    /** Carried along unchanged. */
    std::int64_t info_value = 0;
    /** XML that belongs to the frame's producer, or null. */
    const char* metadata = nullptr;
};

/** Describes one block of audio. */
struct audio_frame_descriptor {
    std::uint32_t size = sizeof(audio_frame_descriptor);
    std::uint32_t data_size = 0;
    std::uint32_t fourcc = 0;
    /** Of each channel. */
    std::int32_t samples = 0;
    std::int32_t channels = 0;
    std::int32_t sample_rate = 0;
    std::int64_t timecode = 0;
    std::int64_t timestamp = 0;
    const char* metadata = nullptr;
};

/** Describes one XML text. */
struct metadata_frame_descriptor {
    std::uint32_t size = sizeof(metadata_frame_descriptor);
    /** The bytes of the text without its NUL. */
    std::uint32_t length = 0;
    std::int64_t timecode = 0;
};

}  // namespace Processing::QEL::Codecs

/* ---- What the library offers a plug-in --------------------------------------------------------------------------- */

/**
 * How a receive instance delivers, from its creation until its destruction. It asks for a buffer with an alloc
 * function, fills it in the format that it is told, and hands the result back to the matching on function exactly once,
 * with `discard` set when it has nothing to deliver after all.
 */
class QEL_recv_callbacks {
public:
    using video_descriptor = Processing::QEL::Codecs::video_frame_descriptor;
    using audio_descriptor = Processing::QEL::Codecs::audio_frame_descriptor;
    using metadata_descriptor = Processing::QEL::Codecs::metadata_frame_descriptor;

    /** `fourcc` is the frame's own where the host takes it compressed; the stride is 0 then. */
    virtual QELlib_video_frame_v2_t* alloc_video(const video_descriptor& frame, std::uint32_t* fourcc,
                                                 std::int32_t* line_stride, std::uint8_t** data) = 0;
    virtual QELlib_audio_frame_v3_t* alloc_audio(const audio_descriptor& frame, std::uint32_t* fourcc,
                                                 std::int32_t* channel_stride, std::uint8_t** data) = 0;
    /** The buffer has room for the text and its NUL. */
    virtual char* alloc_metadata(const metadata_descriptor& frame, char** text) = 0;

    virtual void on_video(QELlib_video_frame_v2_t* handle, bool discard, const video_descriptor& frame) = 0;
    virtual void on_audio(QELlib_audio_frame_v3_t* handle, bool discard, const audio_descriptor& frame) = 0;
    virtual void on_metadata(char* text, bool discard, const metadata_descriptor& frame) = 0;

    /** The library sends metadata to the instance only while it is connected. */
    virtual void on_connection(bool connected) = 0;

    virtual void reserved_callback() {}
    virtual ~QEL_recv_callbacks() = default;
};

/** Comes with an item to send. Whoever receives one calls it exactly once, when it no longer uses the item. */
class QEL_send_async_completion {
public:
    virtual void completed() = 0;

protected:
    ~QEL_send_async_completion() = default;
};

/* ---- What a plug-in offers the library --------------------------------------------------------------------------- */

struct plugin_source_pair {
    const char* name;
    const char* url;
};

struct plugin_recv_settings {
    const char* name;
    const char* url;
    /** Never null. */
    QEL_recv_callbacks* callbacks;
    /** The library passes 1, 0, 0. */
    std::uint32_t options[3];
};

struct plugin_send_settings;

/** The root object of a plug-in. The interfaces that it hands out belong to it and live as long as it does. */
class QEL_plugin_interface_v2 {
public:
    /** The sources that a plug-in can see. */
    class find_interface {
    public:
        class find_changed_interface {
        public:
            /** The list of sources has changed. Must not add or remove a listener. */
            virtual void changed() = 0;

        protected:
            ~find_changed_interface() = default;
        };

        /** A listener is not called after its removal has returned. */
        virtual void add_changed_callback(find_changed_interface* listener) = 0;
        virtual void remove_changed_callback(find_changed_interface* listener) = 0;

        /**
         * The sources, or null when there are none; `count` may be null. An array and its texts stay valid until
         * release_sources, which follows every array once, on the same thread, and never follows null.
         */
        virtual const plugin_source_pair* get_sources(std::uint32_t* count) = 0;
        virtual void release_sources() = 0;

    protected:
        ~find_interface() = default;
    };

    class recv_interface {
    public:
        class recv_instance {
        public:
            /** Sends XML towards the source. */
            virtual void send_metadata(const char* text, std::int64_t timecode) = 0;

        protected:
            ~recv_instance() = default;
        };

        /**
         * Fails for a source that is not this plug-in's; the next plug-in is asked then. The instance is named by the
         * pointer written here, not by a 32-bit number.
         */
        virtual std::int32_t create(recv_instance** instance, const plugin_recv_settings* settings) = 0;

        /** No callback may run once this has returned. */
        virtual void destroy(recv_instance* instance) = 0;

    protected:
        ~recv_interface() = default;
    };

    /** What items, counters and forwarded values mean is between a plug-in and the creator of the instance. */
    class send_interface {
    public:
        /** A completion may be null. */
        class send_inst_interface {
        public:
            /** The item's fourth 32-bit word is its kind: 0 needs the first demand, 1 the second. */
            virtual void send_by_kind(const void* item, QEL_send_async_completion* completion) = 0;
            /** Needs the third demand. */
            virtual void send_gated(const void* item, QEL_send_async_completion* completion) = 0;
            virtual void send_ungated(const void* item, QEL_send_async_completion* completion) = 0;

        protected:
            ~send_inst_interface() = default;
        };

        /** What an instance reports to its creator. All counters start at 0. */
        class send_data_callbacks_type {
        public:
            virtual void forward(std::uintptr_t first, std::uintptr_t second) = 0;
            virtual void report_pair(std::uint32_t first, std::uint32_t second) = 0;
            virtual void report_demand(std::uint32_t first, std::uint32_t second, std::uint32_t third) = 0;

        protected:
            ~send_data_callbacks_type() = default;
        };

        virtual std::int32_t create(send_inst_interface** instance, const plugin_send_settings* settings) = 0;
        virtual void destroy(send_inst_interface* instance) = 0;

    protected:
        ~send_interface() = default;
    };

    /** Whether the object may be used. */
    virtual std::int32_t is_valid() = 0;

    /** Null for what the plug-in does not offer. The library asks for each at most once. */
    virtual recv_interface* get_recv_interface() = 0;
    virtual send_interface* get_send_interface() = 0;
    virtual find_interface* get_find_interface() = 0;

    /** A request of the plug-in's own design; 0 means no answer. */
    virtual std::uintptr_t query_all(std::uintptr_t request) = 0;

protected:
    ~QEL_plugin_interface_v2() = default;
};

struct plugin_send_settings {
    /** Reaches every plug-in unchanged. */
    std::uintptr_t value;
    /** Never null. */
    QEL_plugin_interface_v2::send_interface::send_data_callbacks_type* callbacks;
};

/** All plug-ins behind one object. Names are compared without regard to case. */
class QEL_plugin_interface_v2_ex : public QEL_plugin_interface_v2 {
public:
    /** Fails when the plug-in is not valid or its name is taken. */
    virtual std::int32_t add_plugin(const char* name, std::shared_ptr<QEL_plugin_interface_v2> plugin) = 0;

    /** The first answer to query_all from the plug-ins of that name, or from any when it is null. */
    virtual std::uintptr_t query_plugin(const char* name, std::uintptr_t request) = 0;

protected:
    ~QEL_plugin_interface_v2_ex() = default;
};

using qel_plugin_entry = std::int32_t(std::shared_ptr<QEL_plugin_interface_v2>* plugin);

/** Defined by a plug-in: stores its root object. The library lets go of the object before it unloads the plug-in. */
extern "C" QELLIB_API qel_plugin_entry qel_plugin_v2;

#endif /* QELLIB_PLUGIN_H */
