/**
 * QELlib: publish, find and receive live video, audio and metadata over IP.
 *
 * Conventions that hold for the whole interface:
 *
 * - Times are signed 64-bit counts of 100 ns. Time-outs are milliseconds; QELlib_timeout_infinite waits for ever.
 * - A record belongs to whoever made it. The library only reads the records that you pass in. What it fills in on a
 *   capture stays valid until you call the matching free function.
 * - Every function that takes a handle accepts NULL for it, does nothing and returns a neutral value: 0, false or
 *   NULL, unless its description names another. Errors are return values; no exception leaves the library.
 * - Any thread may call any function, and several may use one handle at once unless a description says otherwise.
 *   No call may be running on a handle, or follow, when it is destroyed.
 * - Texts are NUL-terminated UTF-8.
 * - Of a function or record in several versions, use the highest; the others serve older programs.
 * - Names such as "qel.networks.ips" are configuration keys. They are set by an object's config_json, by environment
 *   variables of the same names, or in ~/.qel/qel-config.v1.json; docs/configuration.md lists them.
 *
 * Security: nothing on the wire is encrypted and no peer is authenticated. That holds for the QUIC transport too, whose
 * handshake takes the place of TLS. Whoever can reach the network can read, forge and disturb streams.
 */
#ifndef QELLIB_H
#define QELLIB_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define QELLIB_API __attribute__((visibility("default")))
#define QELLIB_UNNAMED __extension__
#else
#define QELLIB_API
#define QELLIB_UNNAMED
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The library ------------------------------------------------------------------------------------------------- */

/**
 * Loads the configuration, raises the process's open-file limit to its hard limit and keeps the library's shared state
 * alive until the matching QELlib_destroy. Calls are counted. Optional: every object does the same for its own
 * lifetime. Returns false only when memory ran out; such a call needs no QELlib_destroy.
 */
QELLIB_API bool QELlib_initialize(void);

/** Undoes one QELlib_initialize. Objects that you still hold keep working. */
QELLIB_API void QELlib_destroy(void);

/** The library's version text, in static storage. */
QELLIB_API const char* QELlib_version(void);

/** Whether the library can run on this processor: always true. */
QELLIB_API bool QELlib_is_supported_CPU(void);

/* ---- Frames and sources ------------------------------------------------------------------------------------------ */

/** As a time-out: wait for ever. */
#define QELlib_timeout_infinite UINT32_C(0xFFFFFFFF)

/** As the timecode of a frame to send: the library makes one from the sender's clock. */
#define QELlib_send_timecode_synthesize INT64_MAX

/** A four-character code as a little-endian 32-bit integer. */
#define QELLIB_FOURCC(a, b, c, d) ((uint32_t)(a) | (uint32_t)(b) << 8 | (uint32_t)(c) << 16 | (uint32_t)(d) << 24)

/*
 * H.264, HEVC and AAC frames begin with the 44-byte compressed frame header. The payload follows it, and the codec's
 * configuration follows the payload. The library reads these little-endian fields and carries the rest unchanged:
 *
 *      0  u32  size of the header: 44
 *      4  u32  "H264" or "HEVC", also for their forms with alpha; 255 for AAC
 *     24  u16  sequence number, one more for each frame
 *     32  u8   flags: 1 for a key frame
 *     36  u32  size of the payload
 *     40  u32  size of the configuration
 *
 * A receiver decodes H.264 and HEVC pictures of up to twice each side of the size that the frames announce, rounded up
 * to 64, and at most 8192x4320. A frame whose parameter sets describe a larger picture is dropped before it is decoded.
 */

/** Video formats. Planes follow one another in memory; "stride" is the frame's line_stride. */
typedef enum QELlib_FourCC_video_type_e {
    /** Packed 8-bit 4:2:2: U, Y, V, Y. Natural stride: width x 2. */
    QELlib_FourCC_video_type_UYVY = QELLIB_FOURCC('U', 'Y', 'V', 'Y'),
    /** UYVY, then an 8-bit alpha plane of stride / 2 bytes a line. */
    QELlib_FourCC_video_type_UYVA = QELLIB_FOURCC('U', 'Y', 'V', 'A'),
    /** 16-bit 4:2:2: a Y plane, then an interleaved UV plane of the same stride. Natural stride: width x 2. */
    QELlib_FourCC_video_type_P216 = QELLIB_FOURCC('P', '2', '1', '6'),
    /** P216, then a 16-bit alpha plane of the same stride. */
    QELlib_FourCC_video_type_PA16 = QELLIB_FOURCC('P', 'A', '1', '6'),
    /** 8-bit 4:2:0: Y, then U and V planes of stride / 2 bytes and (height + 1) / 2 lines. Natural stride: width. */
    QELlib_FourCC_video_type_I420 = QELLIB_FOURCC('I', '4', '2', '0'),
    /** As I420, with V before U. */
    QELlib_FourCC_video_type_YV12 = QELLIB_FOURCC('Y', 'V', '1', '2'),
    /** 8-bit 4:2:0: Y, then an interleaved UV plane of the same stride. Natural stride: width. */
    QELlib_FourCC_video_type_NV12 = QELLIB_FOURCC('N', 'V', '1', '2'),
    /** Four bytes a pixel in the order of the name; X is ignored. Natural stride: width x 4. */
    QELlib_FourCC_video_type_BGRA = QELLIB_FOURCC('B', 'G', 'R', 'A'),
    QELlib_FourCC_video_type_BGRX = QELLIB_FOURCC('B', 'G', 'R', 'X'),
    QELlib_FourCC_video_type_RGBA = QELLIB_FOURCC('R', 'G', 'B', 'A'),
    QELlib_FourCC_video_type_RGBX = QELLIB_FOURCC('R', 'G', 'B', 'X'),

    /**
     * Compressed frames of the high-quality stream: Vorq 4:2:0, 4:2:2 and 4:2:2 with alpha; H.264 and HEVC, without
     * and with alpha. A frame of the last four begins with the 44-byte compressed frame header.
     */
    QELlib_FourCC_video_type_VRQ0 = QELLIB_FOURCC('V', 'R', 'Q', '0'),
    QELlib_FourCC_video_type_VRQ2 = QELLIB_FOURCC('V', 'R', 'Q', '2'),
    QELlib_FourCC_video_type_VRQ7 = QELLIB_FOURCC('V', 'R', 'Q', '7'),
    QELlib_FourCC_video_type_H264 = QELLIB_FOURCC('H', '2', '6', '4'),
    QELlib_FourCC_video_type_HEVC = QELLIB_FOURCC('H', 'E', 'V', 'C'),
    QELlib_FourCC_video_type_A264 = QELLIB_FOURCC('A', '2', '6', '4'),
    QELlib_FourCC_video_type_AEVC = QELLIB_FOURCC('A', 'E', 'V', 'C'),

    /** The same formats in the low-quality stream. */
    QELlib_FourCC_video_type_vrq0 = QELLIB_FOURCC('v', 'r', 'q', '0'),
    QELlib_FourCC_video_type_vrq2 = QELLIB_FOURCC('v', 'r', 'q', '2'),
    QELlib_FourCC_video_type_vrq7 = QELLIB_FOURCC('v', 'r', 'q', '7'),
    QELlib_FourCC_video_type_h264 = QELLIB_FOURCC('h', '2', '6', '4'),
    QELlib_FourCC_video_type_hevc = QELLIB_FOURCC('h', 'e', 'v', 'c'),
    QELlib_FourCC_video_type_a264 = QELLIB_FOURCC('a', '2', '6', '4'),
    QELlib_FourCC_video_type_aevc = QELLIB_FOURCC('a', 'e', 'v', 'c')
} QELlib_FourCC_video_type_e;

/** Audio formats. */
typedef enum QELlib_FourCC_audio_type_e {
    /** 32-bit float samples, one channel after the other. */
    QELlib_FourCC_audio_type_FLTp = QELLIB_FOURCC('F', 'L', 'T', 'p'),
    /**
     * One Opus packet. With more than two channels c, the receiver decodes it as (c + 1) / 2 streams, the first c / 2
     * of them coupled, with each channel in its own place; a packet coded in another layout, as 5.1 from a standard
     * encoder usually is, comes out with channels swapped and lost.
     */
    QELlib_FourCC_audio_type_Opus = QELLIB_FOURCC('O', 'p', 'u', 's'),
    /** One AAC frame behind the 44-byte compressed frame header. */
    QELlib_FourCC_audio_type_AAC = 255
} QELlib_FourCC_audio_type_e;

/** What a video frame holds. A sender drops an uncompressed frame with any other value. */
typedef enum QELlib_frame_format_type_e {
    /** Both fields, on alternate lines. */
    QELlib_frame_format_type_interleaved = 0,
    QELlib_frame_format_type_progressive = 1,
    /** One field; the frame's height is that of the field. */
    QELlib_frame_format_type_field_0 = 2,
    QELlib_frame_format_type_field_1 = 3
} QELlib_frame_format_type_e;

/** One video frame. */
typedef struct QELlib_video_frame_v2_t {
    int32_t width;
    int32_t height;
    /** A QELlib_FourCC_video_type_e. */
    uint32_t fourcc;
    /** Frames a second, as a fraction. 0 in either means 30000/1001. */
    int32_t frame_rate_num;
    int32_t frame_rate_den;
    /** Of the whole picture, such as 16/9. 0 means square pixels. */
    float aspect_ratio;
    /** A QELlib_frame_format_type_e. */
    int32_t format_type;
    /** Your own time of the frame, which travels unchanged, or QELlib_send_timecode_synthesize. */
    int64_t timecode;
    uint8_t* data;
    QELLIB_UNNAMED union {
        /** Uncompressed: bytes from one line of the first plane to the next. 0 means the natural stride. */
        int32_t line_stride;
        /** Compressed: the bytes of the whole frame. */
        int32_t data_size;
    };
    /** XML that travels with the frame, or NULL. */
    const char* metadata;
    /** When the frame was made, since the Unix epoch. On sending, 0, INT64_MAX and INT64_MAX - 1 mean now. */
    int64_t timestamp;
} QELlib_video_frame_v2_t;

/** QELlib_video_frame_v2_t without metadata and timestamp. */
typedef struct QELlib_video_frame_t {
    int32_t width;
    int32_t height;
    uint32_t fourcc;
    int32_t frame_rate_num;
    int32_t frame_rate_den;
    float aspect_ratio;
    int32_t format_type;
    int64_t timecode;
    uint8_t* data;
    QELLIB_UNNAMED union {
        int32_t line_stride;
        int32_t data_size;
    };
} QELlib_video_frame_t;

/** One block of audio. Timecode, metadata and timestamp are as in QELlib_video_frame_v2_t. */
typedef struct QELlib_audio_frame_v3_t {
    int32_t sample_rate;
    int32_t channel_count;
    /** Samples of each channel. */
    int32_t sample_count;
    int64_t timecode;
    /** A QELlib_FourCC_audio_type_e. */
    uint32_t fourcc;
    uint8_t* data;
    QELLIB_UNNAMED union {
        /** FLTp: bytes from one channel to the next. */
        int32_t channel_stride;
        /** Compressed: the bytes of the whole frame. */
        int32_t data_size;
    };
    const char* metadata;
    int64_t timestamp;
} QELlib_audio_frame_v3_t;

/** QELlib_audio_frame_v3_t for FLTp only. */
typedef struct QELlib_audio_frame_v2_t {
    int32_t sample_rate;
    int32_t channel_count;
    int32_t sample_count;
    int64_t timecode;
    float* data;
    int32_t channel_stride;
    const char* metadata;
    int64_t timestamp;
} QELlib_audio_frame_v2_t;

/** QELlib_audio_frame_v2_t without metadata and timestamp. */
typedef struct QELlib_audio_frame_t {
    int32_t sample_rate;
    int32_t channel_count;
    int32_t sample_count;
    int64_t timecode;
    float* data;
    int32_t channel_stride;
} QELlib_audio_frame_t;

/** One XML text. */
typedef struct QELlib_metadata_frame_t {
    /** The bytes of the text with its NUL. The library fills this in and never reads it. */
    int32_t length;
    int64_t timecode;
    char* data;
} QELlib_metadata_frame_t;

/** What a capture call delivered. */
typedef enum QELlib_frame_type_e {
    /** Nothing arrived in time. */
    QELlib_frame_type_none = 0,
    QELlib_frame_type_video = 1,
    QELlib_frame_type_audio = 2,
    QELlib_frame_type_metadata = 3,
    QELlib_frame_type_error = 4,
    /** No frame, but the connection or what the other end can do has changed. */
    QELlib_frame_type_status_change = 100
} QELlib_frame_type_e;

/** Whether a source is on air or about to be. */
typedef struct QELlib_tally_t {
    bool on_program;
    bool on_preview;
} QELlib_tally_t;

/**
 * A compressed frame that lies in several blocks of memory. The list ends at the first NULL pointer or size 0. When
 * either array is NULL, the frame's own data and data_size are used.
 */
typedef struct QELlib_frame_scatter_t {
    const uint8_t* const* data_blocks;
    const int32_t* data_sizes;
} QELlib_frame_scatter_t;

/** A source on the network. */
typedef struct QELlib_source_t {
    /** "MACHINE (source)". */
    const char* name;
    /** Where it is, such as "192.168.1.20:5961". */
    const char* url;
} QELlib_source_t;

/* ---- Finding sources --------------------------------------------------------------------------------------------- */

/**
 * A finder keeps the list of the sources on the network. It learns of them in the background, from:
 *
 * - mDNS, which needs the avahi daemon on this machine;
 * - the machines in extra_addresses or "qel.networks.ips", which it asks on TCP port 5960. Every sending process of a
 *   machine listens on that port and the kernel hands each connection to one of them, so this way finds the sources of
 *   only one sending process per machine;
 * - the dedicated discovery servers in "qel.networks.discovery" (port 5959 unless one is given; one whose host or port
 *   can't be used is left out, with a warning in the log);
 * - plug-ins (see QELlib_plugin.h), when "public" is one of its groups;
 * - the applications in "qel.networks.apps", when one of its groups is among those of "qel.groups.send".
 *
 * Without the avahi daemon or a dedicated server, even this machine's sources are found only by naming "127.0.0.1" in
 * extra_addresses or "qel.networks.ips". A source that is found in several ways is listed once for each.
 */
typedef struct QELlib_find_instance_type* QELlib_find_instance_t;

/** The settings of a new finder. */
typedef struct QELlib_find_create_v2_t {
    /** Whether to list this machine's sources too. Those of a machine in extra_addresses are listed in any case. */
    bool include_local_sources;
    /** Comma-separated; only sources in one of them are listed. NULL or empty: "qel.groups.recv", else "public". */
    const char* groups;
    /** Comma-separated host[:port] of machines to ask directly. NULL or empty: "qel.networks.ips". */
    const char* extra_addresses;
} QELlib_find_create_v2_t;

/** QELlib_find_create_v2_t without extra_addresses. */
typedef struct QELlib_find_create_t {
    bool include_local_sources;
    const char* groups;
} QELlib_find_create_t;

/** QELlib_source_t with metadata. */
typedef struct QELlib_source_v2_t {
    const char* name;
    const char* url;
    /** What the source registered with a dedicated discovery server; otherwise empty. */
    const char* metadata;
} QELlib_source_v2_t;

/**
 * Makes a finder, whose list starts empty and fills as sources answer. NULL settings mean { true, NULL, NULL }.
 * config_json, which may be NULL, overrides the configuration for this finder. When "qel.sourcefilter.regex" holds a
 * valid ECMAScript expression, only sources whose whole name matches it, and has at most 1024 bytes, are listed.
 * Blocks while it resolves host names. Returns NULL only when memory, threads or descriptors ran out.
 */
QELLIB_API QELlib_find_instance_t QELlib_find_create_v3(const QELlib_find_create_v2_t* settings,
                                                        const char* config_json);

/** Older forms of QELlib_find_create_v3. */
QELLIB_API QELlib_find_instance_t QELlib_find_create_v2(const QELlib_find_create_v2_t* settings);
QELLIB_API QELlib_find_instance_t QELlib_find_create2(const QELlib_find_create_v2_t* settings);
QELLIB_API QELlib_find_instance_t QELlib_find_create(const QELlib_find_create_t* settings);

/** Destroys the finder and every list that it has returned. */
QELLIB_API void QELlib_find_destroy(QELlib_find_instance_t finder);

/** True as soon as the list may have changed since the last call that returned true; false when the time runs out. */
QELLIB_API bool QELlib_find_wait_for_sources(QELlib_find_instance_t finder, uint32_t timeout_ms);

/**
 * The sources known now, sorted by name ("Camera 2" before "camera 10") and followed by an entry of NULL pointers.
 * count, which may be NULL, receives their number. The array and its texts belong to the finder and stay valid until
 * the next call of one of the three functions that return a list; only one thread at a time may use those on a finder.
 */
QELLIB_API const QELlib_source_t* QELlib_find_get_current_sources(QELlib_find_instance_t finder, uint32_t* count);
QELLIB_API const QELlib_source_v2_t* QELlib_find_get_current_sources_v2(QELlib_find_instance_t finder, uint32_t* count);

/**
 * QELlib_find_wait_for_sources, then QELlib_find_get_current_sources. When the time runs out it returns NULL and a
 * count of 0, even if sources are known. A time-out of 0 returns the current list without waiting.
 */
QELLIB_API const QELlib_source_t* QELlib_find_get_sources(QELlib_find_instance_t finder, uint32_t* count,
                                                          uint32_t timeout_ms);

/* ---- Sending ----------------------------------------------------------------------------------------------------- */

/**
 * A sender publishes video, audio and metadata under a name, to any number of receivers. It compresses a frame once, at
 * two qualities, and never waits for a receiver: one that falls behind first loses video and then its connection.
 *
 * Any machine that reaches the sender's TCP port (the first free one from 5961) can receive from it, send it metadata
 * and set its tally. Nothing is encrypted or authenticated.
 */
typedef struct QELlib_send_instance_type* QELlib_send_instance_t;

/** The settings of a new sender. */
typedef struct QELlib_send_create_t {
    /** The source's name on this machine. NULL or empty: one made from the name of the process. */
    const char* name;
    /** Comma-separated groups to announce it in. NULL or empty: "qel.groups.send", else "public". */
    const char* groups;
    /**
     * Whether a send waits until the frame is due at its rate, which holds a frame that is ready early for up to one
     * frame period. With one thread for both, pace only one of them.
     */
    bool pace_video;
    bool pace_audio;
} QELlib_send_create_t;

/**
 * Makes a sender and announces it. NULL settings mean { NULL, NULL, true, true }. config_json, which may be NULL,
 * overrides the configuration for this sender. Returns NULL when the name is in use on this machine, when the full name
 * would exceed 253 characters, or when no port is free.
 */
QELLIB_API QELlib_send_instance_t QELlib_send_create_v2(const QELlib_send_create_t* settings, const char* config_json);

/** The older form of QELlib_send_create_v2. */
QELLIB_API QELlib_send_instance_t QELlib_send_create(const QELlib_send_create_t* settings);

/**
 * Finishes the asynchronous frames, closes every connection without sending what still waits for it, and runs all
 * outstanding completion functions, which must then no longer use the handle. It can take some seconds while a
 * transport is still trying to reach a receiver.
 */
QELLIB_API void QELlib_send_destroy(QELlib_send_instance_t sender);

/** The full name, "MACHINE (name)", with a NULL url. Valid until the sender is destroyed. */
QELLIB_API const QELlib_source_t* QELlib_send_get_source_name(QELlib_send_instance_t sender);

/**
 * Sends a video frame; its memory is yours again on return. A NULL frame only waits for the asynchronous frames.
 *
 * An uncompressed frame is compressed on this thread. An odd width, or the odd height of a whole frame, loses its last
 * pixels; an interleaved frame travels as two fields. A compressed frame goes to the stream that its FourCC names, and
 * from the first one on it is up to you to answer key-frame requests. Metadata that is not well-formed is left out. A
 * frame that can't be sent is dropped silently.
 */
QELLIB_API void QELlib_send_send_video_v2(QELlib_send_instance_t sender, const QELlib_video_frame_v2_t* frame);
QELLIB_API void QELlib_send_send_video(QELlib_send_instance_t sender, const QELlib_video_frame_t* frame);

/** The same for a compressed frame in several blocks. scatter may be NULL. */
QELLIB_API void QELlib_send_send_video_scatter(QELlib_send_instance_t sender, const QELlib_video_frame_v2_t* frame,
                                               const QELlib_frame_scatter_t* scatter);

/**
 * As QELlib_send_send_video_v2, but returns once the frame before it is done, and leaves this one to a worker. The
 * record, its metadata and a scatter list are copied; the frame's data is not.
 *
 * Without a completion function the data is yours again when the next video send of the same stream, or a send of a
 * NULL frame, has returned. With one, only its call for this frame gives the data back.
 */
QELLIB_API void QELlib_send_send_video_async_v2(QELlib_send_instance_t sender, const QELlib_video_frame_v2_t* frame);
QELLIB_API void QELlib_send_send_video_async(QELlib_send_instance_t sender, const QELlib_video_frame_t* frame);
QELLIB_API void QELlib_send_send_video_scatter_async(QELlib_send_instance_t sender,
                                                     const QELlib_video_frame_v2_t* frame,
                                                     const QELlib_frame_scatter_t* scatter);

/**
 * Called exactly once for each asynchronous frame, also a dropped one, with a copy of its record. A compressed frame
 * is held until every receiver has been served, so calls need not come in order. It runs on any thread and should
 * return soon. It may send, but a video send from it does not wait for earlier frames. It must not destroy the sender.
 */
typedef void (*QELlib_video_send_async_completion_t)(void* opaque, const QELlib_video_frame_v2_t* frame);

/** Sets the completion function for the frames that are sent from now on. NULL removes it. */
QELLIB_API void QELlib_send_set_video_async_completion(QELlib_send_instance_t sender, void* opaque,
                                                       QELlib_video_send_async_completion_t completion);

/**
 * Sends a block of audio; its memory is yours again on return. Floats travel as 16 bits, scaled to each channel's peak.
 * Opus must have a rate and a length that the codec allows; AAC must be a key frame of 1024 samples whose
 * AudioSpecificConfig agrees with the record. Anything else is dropped silently.
 */
QELLIB_API void QELlib_send_send_audio_v3(QELlib_send_instance_t sender, const QELlib_audio_frame_v3_t* frame);
QELLIB_API void QELlib_send_send_audio_v2(QELlib_send_instance_t sender, const QELlib_audio_frame_v2_t* frame);
QELLIB_API void QELlib_send_send_audio(QELlib_send_instance_t sender, const QELlib_audio_frame_t* frame);

/** The same for a compressed frame in several blocks. scatter may be NULL. */
QELLIB_API void QELlib_send_send_audio_scatter(QELlib_send_instance_t sender, const QELlib_audio_frame_v3_t* frame,
                                               const QELlib_frame_scatter_t* scatter);

/**
 * Sends a text, which must be well-formed XML, to the connected receivers. It is not paced: a burst of more than 16
 * can fill a receiver's queue, which ends its connection.
 */
QELLIB_API void QELlib_send_send_metadata(QELlib_send_instance_t sender, const QELlib_metadata_frame_t* frame);

/**
 * Sends a text to the connected receivers and to every later one as it connects. A text that begins with
 * "<qel_capabilities " replaces the previous such text, here and in QELlib_send_send_metadata; each "%IP%" in it
 * becomes the address at which the receiver reached the sender.
 */
QELLIB_API void QELlib_send_add_connection_metadata(QELlib_send_instance_t sender,
                                                    const QELlib_metadata_frame_t* frame);

/** Forgets those texts, but not the capabilities. Connected receivers are not told. */
QELLIB_API void QELlib_send_clear_connection_metadata(QELlib_send_instance_t sender);

/** Names the source that receivers switch to when they lose this one. NULL: none. */
QELLIB_API void QELlib_send_set_failover(QELlib_send_instance_t sender, const QELlib_source_t* source);

/**
 * Takes the oldest text that receivers have sent; only the last nine are kept. Returns QELlib_frame_type_metadata, or
 * QELlib_frame_type_none when none came in time. With a NULL frame the text is discarded. The receivers of one machine
 * may have at most 48 MiB of texts on their way at once; beyond that a receiver's text is refused and its connection
 * ended, unless it is shorter than 64 KiB and the receiver has introduced itself.
 */
QELLIB_API QELlib_frame_type_e QELlib_send_capture(QELlib_send_instance_t sender, QELlib_metadata_frame_t* frame,
                                                   uint32_t timeout_ms);

/** Gives back a captured text, once. */
QELLIB_API void QELlib_send_free_metadata(QELlib_send_instance_t sender, const QELlib_metadata_frame_t* frame);

/** Sets the sender's own tally, which counts like that of one more receiver. NULL: off. */
QELLIB_API bool QELlib_send_set_tally(QELlib_send_instance_t sender, const QELlib_tally_t* tally);

/**
 * Waits for a change of anything in QELlib_send_status_t since the last call of this function, and gives the tally of
 * all receivers together. tally may be NULL. Returns false when the time ran out; the first call returns true.
 */
QELLIB_API bool QELlib_send_get_tally(QELlib_send_instance_t sender, QELlib_tally_t* tally, uint32_t timeout_ms);

/**
 * The number of connected receivers. Waits while there are none. A sender serves at most 256 receivers at once, and of
 * one other machine at most 32 that receive a stream and 7 more that ask for none; receivers on this machine count
 * only in the 256. A receiver beyond either is refused, and comes in once another has gone.
 */
QELLIB_API int QELlib_send_get_no_connections(QELlib_send_instance_t sender, uint32_t timeout_ms);

/** Who receives from a sender, and what they want. */
typedef struct QELlib_send_status_t {
    int32_t connection_count;
    int32_t low_video_receivers;
    int32_t high_video_receivers;
    int32_t audio_receivers;
    bool keyframe_required_low;
    bool keyframe_required_high;
    bool on_program;
    bool on_preview;
    /** Start with 0 and pass back what you were given. */
    uint32_t change_counter;
} QELlib_send_status_t;

/**
 * Waits until the status is newer than the record's change_counter, and fills the record in. Returns false when the
 * time ran out. With a NULL record it counts a change instead, which ends other threads' waits for one.
 */
QELLIB_API bool QELlib_1D058E94_50A1_4EDD_8EC1_F462375D6D2D(QELlib_send_instance_t sender, QELlib_send_status_t* status,
                                                            uint32_t timeout_ms);

/**
 * Waits for a change of the status since the last call of this function, tells which streams have a receiver, and
 * returns the number of connections. Each flag may be NULL.
 */
QELLIB_API int QELlib_C905F8CF_126D_4094_9173_0D8306BE7E37(QELlib_send_instance_t sender, bool* low_video,
                                                           bool* high_video, bool* audio, uint32_t timeout_ms);

/**
 * For hosts that compress video themselves: whether a receiver waits for a key frame of the stream that the frame's
 * FourCC names. Send one within 100 ms. A NULL frame asks about both streams. Only the Vorq, H.264 and HEVC codes name
 * a stream; for A264 and AEVC ask with H264 or h264.
 */
QELLIB_API bool QELlib_send_is_keyframe_required(QELlib_send_instance_t sender, const QELlib_video_frame_v2_t* frame);

/** Waits for such a request that no earlier call has reported. Returns false when the time ran out. */
QELLIB_API bool QELlib_send_wait_for_keyframe_request(QELlib_send_instance_t sender, uint32_t timeout_ms,
                                                      const QELlib_video_frame_v2_t* frame);

/**
 * For hosts that compress Vorq themselves: the quality, from 52 to 99, at which the stream's next frame should come
 * near its target size. Returns -1 for any other FourCC, a NULL frame or a NULL handle.
 */
QELLIB_API int QELlib_send_get_q_factor(QELlib_send_instance_t sender, const QELlib_video_frame_v2_t* frame);

/**
 * The bits a second, and the bytes a frame, to aim at for a Vorq, H.264 or HEVC stream of the frame's size and rate;
 * otherwise 0. They work without a handle; with one, "qel.codec.vrq.quality" scales high-quality Vorq.
 */
QELLIB_API int QELlib_send_get_target_bit_rate(QELlib_send_instance_t sender, const QELlib_video_frame_v2_t* frame);
QELLIB_API int QELlib_send_get_target_frame_size(QELlib_send_instance_t sender, const QELlib_video_frame_v2_t* frame);

/* ---- Routing ----------------------------------------------------------------------------------------------------- */

/**
 * A routing object is announced like a sender, but sends its receivers on to another source, which can be changed at
 * any time. The media does not pass through it. While it has no target, receivers get a black picture.
 *
 * A receiver stays connected to the routing object, which can change or end the route, and follows a route through
 * routing objects for as many as 8 hops, each hop taking the place of the one before. A route to the routing object
 * itself is not followed.
 */
typedef struct QELlib_routing_instance_type* QELlib_routing_instance_t;

/** As in QELlib_send_create_t. */
typedef struct QELlib_routing_create_t {
    const char* name;
    const char* groups;
} QELlib_routing_create_t;

/** Makes one without a target. Returns NULL for NULL settings and where QELlib_send_create_v2 does. */
QELLIB_API QELlib_routing_instance_t QELlib_routing_create_v2(const QELlib_routing_create_t* settings,
                                                              const char* config_json);
QELLIB_API QELlib_routing_instance_t QELlib_routing_create(const QELlib_routing_create_t* settings);

/** Withdraws the source and closes its connections. */
QELLIB_API void QELlib_routing_destroy(QELlib_routing_instance_t routing);

/** Sends present and future receivers to the target. NULL is the same as QELlib_routing_clear. */
QELLIB_API bool QELlib_routing_change(QELlib_routing_instance_t routing, const QELlib_source_t* target);
QELLIB_API bool QELlib_routing_clear(QELlib_routing_instance_t routing);

/** These four are like the sender's functions of the same names. The texts travel with timecode 0. */
QELLIB_API void QELlib_routing_add_connection_metadata(QELlib_routing_instance_t routing,
                                                       const QELlib_metadata_frame_t* frame);
QELLIB_API void QELlib_routing_clear_connection_metadata(QELlib_routing_instance_t routing);
QELLIB_API int QELlib_routing_get_no_connections(QELlib_routing_instance_t routing, uint32_t timeout_ms);
QELLIB_API const QELlib_source_t* QELlib_routing_get_source_name(QELlib_routing_instance_t routing);

/* ---- Receiving --------------------------------------------------------------------------------------------------- */

/**
 * A receiver takes video, audio and metadata from one source at a time, and reconnects by itself. After a cut in the
 * network longer than about 10 s, its sender may have given it up unseen: then it learns so only by TCP's keep-alive, a
 * minute after the last packet, and its frames come back some 40 s after the network (docs/performance.md tells when).
 * It looks a name up as a finder would, in any group; so without the avahi daemon it needs "qel.networks.ips" or the
 * source's URL.
 */
typedef struct QELlib_recv_instance_type* QELlib_recv_instance_t;

/** The formats in which a receiver hands out frames. */
typedef enum QELlib_recv_color_format_e {
    /** The first layout for a source without alpha, the second for one with. Single fields are woven into frames. */
    QELlib_recv_color_format_BGRX_BGRA = 0,
    QELlib_recv_color_format_UYVY_BGRA = 1,
    QELlib_recv_color_format_RGBX_RGBA = 2,
    QELlib_recv_color_format_UYVY_RGBA = 3,
    /** UYVY or UYVA, and fields as they were sent: the least work. */
    QELlib_recv_color_format_native = 100,
    /** P216 or PA16, and fields as they were sent. H.264 and HEVC of 8 bits come as UYVY or UYVA. */
    QELlib_recv_color_format_16bit = 101,

    /** Vorq stays compressed, and any other video is dropped. */
    QELlib_recv_color_format_passthrough_300 = 300,
    /** The formats named stay compressed and the others are decoded as for _native. This one: Vorq. */
    QELlib_recv_color_format_passthrough_301 = 301,
    /** Vorq and H264. */
    QELlib_recv_color_format_passthrough_302 = 302,
    /** Vorq, H264 and HEVC. */
    QELlib_recv_color_format_passthrough_303 = 303,
    /** Vorq, H264 and AAC. */
    QELlib_recv_color_format_passthrough_304 = 304,
    /** Vorq, H264, HEVC and AAC. */
    QELlib_recv_color_format_passthrough_305 = 305,
    /** Vorq, H264, HEVC, A264 and AEVC. */
    QELlib_recv_color_format_passthrough_307 = 307,
    /** Vorq, H264, HEVC, A264, AEVC, AAC and Opus. */
    QELlib_recv_color_format_passthrough_308 = 308,
    /** As 301, 302, 303 and 307, with the other formats decoded as for _16bit. */
    QELlib_recv_color_format_passthrough_309 = 309,
    QELlib_recv_color_format_passthrough_310 = 310,
    QELlib_recv_color_format_passthrough_311 = 311,
    QELlib_recv_color_format_passthrough_312 = 312
} QELlib_recv_color_format_e;

/** How much of a source a receiver asks for. */
typedef enum QELlib_recv_bandwidth_e {
    QELlib_recv_bandwidth_metadata_only = -10,
    /** Audio and metadata. */
    QELlib_recv_bandwidth_audio_only = 10,
    /** Everything, with the low-quality video stream. */
    QELlib_recv_bandwidth_lowest = 0,
    QELlib_recv_bandwidth_highest = 100
} QELlib_recv_bandwidth_e;

/** The settings of a new receiver. */
typedef struct QELlib_recv_create_v3_t {
    /** As for QELlib_recv_connect. */
    QELlib_source_t source;
    /** A QELlib_recv_color_format_e. Any other value makes the creation fail. */
    int32_t color_format;
    /** A QELlib_recv_bandwidth_e. Any other value means the highest. */
    int32_t bandwidth;
    /** False: interleaved frames are smoothed and handed out as progressive, except in the pass-through formats. */
    bool allow_fields;
    /** The name by which senders know this receiver, or NULL for one made from the program's name. */
    const char* name;
} QELlib_recv_create_v3_t;

/** QELlib_recv_create_v3_t without a name. */
typedef struct QELlib_recv_create_v2_t {
    QELlib_source_t source;
    int32_t color_format;
    int32_t bandwidth;
    bool allow_fields;
} QELlib_recv_create_v2_t;

/** QELlib_recv_create_v2_t for the highest bandwidth, with fields allowed. */
typedef struct QELlib_recv_create_t {
    QELlib_source_t source;
    int32_t color_format;
} QELlib_recv_create_t;

/** Frames counted since the receiver was last given a source. */
typedef struct QELlib_recv_performance_t {
    int64_t video_frames;
    int64_t audio_frames;
    int64_t metadata_frames;
} QELlib_recv_performance_t;

/** Frames that wait to be captured. */
typedef struct QELlib_recv_queue_t {
    int32_t video_frames;
    int32_t audio_frames;
    int32_t metadata_frames;
} QELlib_recv_queue_t;

/** How far a source's recording has come. */
typedef struct QELlib_recv_recording_time_t {
    int64_t num_frames;
    int64_t start_timecode;
    int64_t last_timecode;
} QELlib_recv_recording_time_t;

/**
 * Makes a receiver, which connects in the background. NULL settings mean no source, UYVY_BGRA, the highest bandwidth
 * and fields allowed. config_json overrides the configuration for this receiver and may be NULL. Returns NULL on
 * failure.
 */
QELLIB_API QELlib_recv_instance_t QELlib_recv_create_v4(const QELlib_recv_create_v3_t* settings,
                                                        const char* config_json);

/** Older forms of QELlib_recv_create_v4. */
QELLIB_API QELlib_recv_instance_t QELlib_recv_create_v3(const QELlib_recv_create_v3_t* settings);
QELLIB_API QELlib_recv_instance_t QELlib_recv_create_v2(const QELlib_recv_create_v2_t* settings);
QELLIB_API QELlib_recv_instance_t QELlib_recv_create2(const QELlib_recv_create_v2_t* settings);
QELLIB_API QELlib_recv_instance_t QELlib_recv_create(const QELlib_recv_create_t* settings);

/** Ends a receiver and its threads. Free the frames that you hold first: their buffers go with it. */
QELLIB_API void QELlib_recv_destroy(QELlib_recv_instance_t receiver);

/**
 * Leaves the current source and turns to another, or to none for NULL or a source with neither name nor URL. A URL
 * "host:port" or "qel://address:port" is used at once; without one, the receiver waits for the name to appear on the
 * network. A source with a name is looked up anew whenever its connection fails; one without is tried at its URL again.
 * Tally, connection metadata, streams and bandwidth carry over, and captured frames stay valid.
 */
QELLIB_API void QELlib_recv_connect(QELlib_recv_instance_t receiver, const QELlib_source_t* source);

/**
 * Waits for the next frame of a kind whose record is not NULL and fills that record in. Of several waiting kinds, the
 * one with the most frames goes first. The first call for a source, and one after its capabilities or its recording
 * state changed, returns QELlib_frame_type_status_change. A NULL handle gives QELlib_frame_type_error.
 *
 * The queues are short: frames that you don't capture in time are dropped and counted, each receiver's own oldest
 * first (passed-through H.264 and HEVC: the newest, up to the next key frame). Up to 10 video frames wait, and 65 audio
 * and 65 metadata frames. Each kind has room of its own, so that a kind you don't capture never crowds out one that
 * you do: a receiver holds at least two waiting pictures at its stream's size in your layout, with one being decoded,
 * up to 7680x4320 and 8192x4320 in any layout; where those take less, up to 48 MiB of them (ten 1080p pictures in
 * UYVY); the same for audio, and 20 MiB of metadata. A larger picture is dropped, counted and logged. All receivers of
 * a process hold at most 1 GiB for their hosts; one for which not even three of its pictures are left says so once in
 * the log and drops and counts its frames while the others hold it, and every other receiver goes on. A host that is
 * slow to capture never makes any receiver refuse what its sender sends.
 *
 * When a connection ends, what arrived before its end is still decoded and waits for you, in order, with the pictures
 * that a decoder held back; what you have not captured 2 s later, or when the next connection starts, is discarded
 * without being counted.
 */
QELLIB_API QELlib_frame_type_e QELlib_recv_capture_v3(QELlib_recv_instance_t receiver, QELlib_video_frame_v2_t* video,
                                                      QELlib_audio_frame_v3_t* audio, QELlib_metadata_frame_t* metadata,
                                                      uint32_t timeout_ms);

/** Older forms of QELlib_recv_capture_v3. They skip compressed audio. */
QELLIB_API QELlib_frame_type_e QELlib_recv_capture_v2(QELlib_recv_instance_t receiver, QELlib_video_frame_v2_t* video,
                                                      QELlib_audio_frame_v2_t* audio, QELlib_metadata_frame_t* metadata,
                                                      uint32_t timeout_ms);
QELLIB_API QELlib_frame_type_e QELlib_recv_capture(QELlib_recv_instance_t receiver, QELlib_video_frame_t* video,
                                                   QELlib_audio_frame_t* audio, QELlib_metadata_frame_t* metadata,
                                                   uint32_t timeout_ms);

/** Each gives back a captured frame, once, to the receiver that it came from. NULL is ignored. */
QELLIB_API void QELlib_recv_free_video_v2(QELlib_recv_instance_t receiver, const QELlib_video_frame_v2_t* frame);
QELLIB_API void QELlib_recv_free_video(QELlib_recv_instance_t receiver, const QELlib_video_frame_t* frame);
QELLIB_API void QELlib_recv_free_audio_v3(QELlib_recv_instance_t receiver, const QELlib_audio_frame_v3_t* frame);
QELLIB_API void QELlib_recv_free_audio_v2(QELlib_recv_instance_t receiver, const QELlib_audio_frame_v2_t* frame);
QELLIB_API void QELlib_recv_free_audio(QELlib_recv_instance_t receiver, const QELlib_audio_frame_t* frame);
QELLIB_API void QELlib_recv_free_metadata(QELlib_recv_instance_t receiver, const QELlib_metadata_frame_t* frame);

/** Frees a text that a receiver returned. NULL is ignored. */
QELLIB_API void QELlib_recv_free_string(QELlib_recv_instance_t receiver, const char* text);

/**
 * Your own memory for captured frames. An allocate function reads the frame's format and sets its data, and for an
 * uncompressed format a stride of at least the natural one; when it returns false the frame is dropped. A free function
 * releases the data. They run on the library's threads and on yours, until QELlib_recv_destroy returns, and must not
 * call the receiver. Those of one allocator run one at a time, so they must not wait for a frame to be freed.
 */
typedef bool (*QELlib_video_alloc_t)(void* opaque, QELlib_video_frame_v2_t* frame);
typedef bool (*QELlib_video_free_t)(void* opaque, const QELlib_video_frame_v2_t* frame);
typedef bool (*QELlib_audio_alloc_t)(void* opaque, QELlib_audio_frame_v3_t* frame);
typedef bool (*QELlib_audio_free_t)(void* opaque, const QELlib_audio_frame_v3_t* frame);

/**
 * Sets the allocator for the frames to come; NULL for either function restores the library's own. Every buffer goes
 * back through the free function that was set when it was made.
 */
QELLIB_API void QELlib_recv_set_video_allocator(QELlib_recv_instance_t receiver, void* opaque,
                                                QELlib_video_alloc_t allocate, QELlib_video_free_t release);
QELLIB_API void QELlib_recv_set_audio_allocator(QELlib_recv_instance_t receiver, void* opaque,
                                                QELlib_audio_alloc_t allocate, QELlib_audio_free_t release);

/** Queues XML for the source. False when it is not well-formed, there is no connection or 64 texts are waiting. */
QELLIB_API bool QELlib_recv_send_metadata(QELlib_recv_instance_t receiver, const QELlib_metadata_frame_t* frame);

/** Adds XML that is sent now and at the start of every later connection, or forgets all of it. */
QELLIB_API void QELlib_recv_add_connection_metadata(QELlib_recv_instance_t receiver,
                                                    const QELlib_metadata_frame_t* frame);
QELLIB_API void QELlib_recv_clear_connection_metadata(QELlib_recv_instance_t receiver);

/** Tells this and every later source whether it is on air. False while the receiver has found no source. */
QELLIB_API bool QELlib_recv_set_tally(QELlib_recv_instance_t receiver, const QELlib_tally_t* tally);

/** Asks a source of H.264 or HEVC for a key frame. */
QELLIB_API void QELlib_recv_request_keyframe(QELlib_recv_instance_t receiver);

/**
 * Switches between QELlib_recv_bandwidth_lowest and _highest. False for any other value, when nothing changes, and for
 * a receiver that was made without video.
 */
QELLIB_API bool QELlib_recv_set_bandwidth(QELlib_recv_instance_t receiver, int32_t bandwidth);

/**
 * Chooses the streams of this and every later source, within what the receiver's bandwidth allows. True when that
 * changed what the current source is asked for.
 */
QELLIB_API bool QELlib_E5D9E25C_3275_4929_AFDA_3C6E270986DF(QELlib_recv_instance_t receiver, bool video, bool audio,
                                                            bool metadata);

/** 1 while connected to a sender, else 0. */
QELLIB_API int QELlib_recv_get_no_connections(QELlib_recv_instance_t receiver);

/**
 * The frames received and the frames dropped. Either record may be NULL. Without a source they are zeroed. A frame is
 * dropped, and counted once, when it arrived and will not reach you: its queue had no room for it, it could not be
 * decoded, it was larger than a receiver decodes, your allocator gave it no buffer, a field came without its partner,
 * or a capture function without a place for compressed audio skipped it. What is discarded when a connection ends, or
 * while the receiver follows a route, is not counted.
 */
QELLIB_API void QELlib_recv_get_performance(QELlib_recv_instance_t receiver, QELlib_recv_performance_t* total,
                                            QELlib_recv_performance_t* dropped);

/** The frames that a capture could take now. */
QELLIB_API void QELlib_recv_get_queue(QELlib_recv_instance_t receiver, QELlib_recv_queue_t* waiting);

/** The address of the source's control page, or NULL. Free it with QELlib_recv_free_string. */
QELLIB_API const char* QELlib_recv_get_web_control(QELlib_recv_instance_t receiver);

/** Whether the source has announced that it takes these commands. */
QELLIB_API bool QELlib_recv_ptz_is_supported(QELlib_recv_instance_t receiver);
QELLIB_API bool QELlib_recv_recording_is_supported(QELlib_recv_instance_t receiver);
QELLIB_API bool QELlib_recv_kvm_is_supported(QELlib_recv_instance_t receiver);

/*
 * Commands for a camera, a recorder or a remote desktop. Each is one XML element, sent whether or not the source
 * supports it, with the result of QELlib_recv_send_metadata. The values reach the source unchanged.
 */

/** Camera: zoom, direction, stored positions and focus. A _speed function sets a rate of movement. */
QELLIB_API bool QELlib_recv_ptz_zoom(QELlib_recv_instance_t receiver, float zoom);
QELLIB_API bool QELlib_recv_ptz_zoom_speed(QELlib_recv_instance_t receiver, float speed);
QELLIB_API bool QELlib_recv_ptz_pan_tilt(QELlib_recv_instance_t receiver, float pan, float tilt);
QELLIB_API bool QELlib_recv_ptz_pan_tilt_speed(QELlib_recv_instance_t receiver, float pan_speed, float tilt_speed);
QELLIB_API bool QELlib_recv_ptz_store_preset(QELlib_recv_instance_t receiver, int index);
QELLIB_API bool QELlib_recv_ptz_recall_preset(QELlib_recv_instance_t receiver, int index, float speed);
QELLIB_API bool QELlib_recv_ptz_auto_focus(QELlib_recv_instance_t receiver);
QELLIB_API bool QELlib_recv_ptz_focus(QELlib_recv_instance_t receiver, float distance);
QELLIB_API bool QELlib_recv_ptz_focus_speed(QELlib_recv_instance_t receiver, float speed);

/** Camera: white balance and exposure. */
QELLIB_API bool QELlib_recv_ptz_white_balance_auto(QELlib_recv_instance_t receiver);
QELLIB_API bool QELlib_recv_ptz_white_balance_indoor(QELlib_recv_instance_t receiver);
QELLIB_API bool QELlib_recv_ptz_white_balance_outdoor(QELlib_recv_instance_t receiver);
QELLIB_API bool QELlib_recv_ptz_white_balance_oneshot(QELlib_recv_instance_t receiver);
QELLIB_API bool QELlib_recv_ptz_white_balance_manual(QELlib_recv_instance_t receiver, float red, float blue);
QELLIB_API bool QELlib_recv_ptz_exposure_auto(QELlib_recv_instance_t receiver);
QELLIB_API bool QELlib_recv_ptz_exposure_manual(QELlib_recv_instance_t receiver, float value);
QELLIB_API bool QELlib_recv_ptz_exposure_manual_v2(QELlib_recv_instance_t receiver, float value, float gain,
                                                   float shutter);

/** Recorder: starts and stops. filename_hint may be NULL. */
QELLIB_API bool QELlib_recv_recording_start(QELlib_recv_instance_t receiver, const char* filename_hint);
QELLIB_API bool QELlib_recv_recording_stop(QELlib_recv_instance_t receiver);

/** Recorder: the audio level. Below -80 dB means silence. */
QELLIB_API bool QELlib_recv_recording_set_audio_level(QELlib_recv_instance_t receiver, float level_db);

/** What the source last reported. The texts are NULL when empty; free them with QELlib_recv_free_string. */
QELLIB_API bool QELlib_recv_recording_is_recording(QELlib_recv_instance_t receiver);
QELLIB_API const char* QELlib_recv_recording_get_filename(QELlib_recv_instance_t receiver);
QELLIB_API const char* QELlib_recv_recording_get_error(QELlib_recv_instance_t receiver);
QELLIB_API bool QELlib_recv_recording_get_times(QELlib_recv_instance_t receiver, QELlib_recv_recording_time_t* times);

/** Remote desktop: the mouse. position is x and y. */
QELLIB_API bool QELlib_recv_kvm_send_mouse_position(QELlib_recv_instance_t receiver, const float position[2]);
QELLIB_API bool QELlib_recv_kvm_send_left_mouse_click(QELlib_recv_instance_t receiver);
QELLIB_API bool QELlib_recv_kvm_send_middle_mouse_click(QELlib_recv_instance_t receiver);
QELLIB_API bool QELlib_recv_kvm_send_right_mouse_click(QELlib_recv_instance_t receiver);
QELLIB_API bool QELlib_recv_kvm_send_left_mouse_release(QELlib_recv_instance_t receiver);
QELLIB_API bool QELlib_recv_kvm_send_middle_mouse_release(QELlib_recv_instance_t receiver);
QELLIB_API bool QELlib_recv_kvm_send_right_mouse_release(QELlib_recv_instance_t receiver);
QELLIB_API bool QELlib_recv_kvm_send_vertical_mouse_wheel(QELlib_recv_instance_t receiver, float delta);
QELLIB_API bool QELlib_recv_kvm_send_horizontal_mouse_wheel(QELlib_recv_instance_t receiver, float delta);

/** Remote desktop: the keyboard and the clipboard. */
QELLIB_API bool QELlib_recv_kvm_send_keyboard_press(QELlib_recv_instance_t receiver, uint32_t key);
QELLIB_API bool QELlib_recv_kvm_send_keyboard_release(QELlib_recv_instance_t receiver, uint32_t key);
QELLIB_API bool QELlib_recv_kvm_send_clipboard_contents(QELlib_recv_instance_t receiver, const char* text);

/** Remote desktop: touches. positions holds count pairs of x and y; a count below 1 ends the touch, as _finish does. */
QELLIB_API bool QELlib_recv_kvm_send_touch_positions(QELlib_recv_instance_t receiver, int count,
                                                     const float* positions);
QELLIB_API bool QELlib_recv_kvm_send_touch_finish(QELlib_recv_instance_t receiver);

/* ---- Synchronising ----------------------------------------------------------------------------------------------- */

/**
 * A frame synchroniser lets you pull a receiver's video and audio at your own clock, and always answers at once. Video
 * frames are dropped or repeated; audio is resampled by up to 1 % so that it never runs dry or piles up.
 */
typedef struct QELlib_framesync_instance_type* QELlib_framesync_instance_t;

/**
 * Starts capturing all video and audio of the receiver, which stays yours and must outlive the synchroniser. You may
 * still capture its metadata. NULL for a NULL receiver.
 */
QELLIB_API QELlib_framesync_instance_t QELlib_framesync_create(QELlib_recv_instance_t receiver);

/** Takes up to half a second. Free all audio first; video frames that you still hold become invalid. */
QELLIB_API void QELlib_framesync_destroy(QELlib_framesync_instance_t sync);

/**
 * Gives the frame that is due now: the previous one again when nothing new has arrived, and an all-zero record before
 * the first. wanted is a QELlib_frame_format_type_e: progressive, the field that you need next, or interleaved to get
 * field 0 and field 1 in turn. Free every frame, repeated or not, with QELlib_framesync_free_video.
 */
QELLIB_API void QELlib_framesync_capture_video(QELlib_framesync_instance_t sync, QELlib_video_frame_v2_t* frame,
                                               int32_t wanted);
QELLIB_API void QELlib_framesync_free_video(QELlib_framesync_instance_t sync, QELlib_video_frame_v2_t* frame);

/**
 * Gives exactly sample_count planar float samples at the rate and with the channels that you ask for, and silence
 * while too few have arrived. 0 for the rate or the channels means the source's. With a sample_count of 0, or while
 * that format is not known, the record has no data and only tells the format. Free it with the matching function.
 */
QELLIB_API void QELlib_framesync_capture_audio(QELlib_framesync_instance_t sync, QELlib_audio_frame_v2_t* frame,
                                               int sample_rate, int channel_count, int sample_count);
QELLIB_API void QELlib_framesync_free_audio(QELlib_framesync_instance_t sync, QELlib_audio_frame_v2_t* frame);

/** The same with the newer record. A NULL handle gives a record of 48000 Hz, 2 channels and no data. */
QELLIB_API void QELlib_framesync_capture_audio_v2(QELlib_framesync_instance_t sync, QELlib_audio_frame_v3_t* frame,
                                                  int sample_rate, int channel_count, int sample_count);
QELLIB_API void QELlib_framesync_free_audio_v2(QELlib_framesync_instance_t sync, QELlib_audio_frame_v3_t* frame);

/** The samples of each channel that wait for capture; while you capture no audio, those that have arrived. */
QELLIB_API int QELlib_framesync_audio_queue_depth(QELlib_framesync_instance_t sync);

/** Catches up with the source: keeps only the newest video frame and the usual depth of audio. */
QELLIB_API void QELlib_7E95AE6A_8F7D_437C_99CF_6405FAA0EB22(QELlib_framesync_instance_t sync);

/** An audio/video synchroniser gives you the audio that belongs to each video frame that you captured. */
typedef struct QELlib_avsync_instance_type* QELlib_avsync_instance_t;

/** The outcome of QELlib_avsync_synchronize. */
typedef enum QELlib_avsync_result_e {
    QELlib_avsync_result_success = 1,
    /** Success, but with the frame's own span: the sample count that you asked for is more than 2 ms off. */
    QELlib_avsync_result_success_other_count = 2,
    /** No audio has arrived in the last 250 ms. */
    QELlib_avsync_result_no_audio_stream = -1,
    /** The audio for this frame is gone, or did not arrive within four frame durations. */
    QELlib_avsync_result_no_samples = -2,
    /** The source has another sample rate than you asked for. */
    QELlib_avsync_result_other_sample_rate = -3,
    /** The handle or the audio record is NULL. */
    QELlib_avsync_result_invalid_argument = -4
} QELlib_avsync_result_e;

/**
 * Starts capturing all audio of the receiver and keeps its last second. The receiver stays yours and must outlive the
 * synchroniser; you capture its video and metadata. NULL for a NULL receiver.
 */
QELLIB_API QELlib_avsync_instance_t QELlib_avsync_create(QELlib_recv_instance_t receiver);

/** Takes up to a quarter of a second. Free all audio first. */
QELLIB_API void QELlib_avsync_destroy(QELlib_avsync_instance_t sync);

/**
 * Fills the audio record with the planar float samples that cover the video frame, waiting up to four frame durations
 * for them; with a NULL frame, with what is buffered. Before each call set audio->sample_rate (0: any) and
 * audio->sample_count (0: the frame's own span, or all that is buffered).
 *
 * After a success, free the record with QELlib_avsync_free_audio. After a failure it has no data, but tells the
 * source's rate and channels when they are known.
 */
QELLIB_API QELlib_avsync_result_e QELlib_avsync_synchronize(QELlib_avsync_instance_t sync,
                                                            const QELlib_video_frame_v2_t* video,
                                                            QELlib_audio_frame_v3_t* audio);
QELLIB_API void QELlib_avsync_free_audio(QELlib_avsync_instance_t sync, QELlib_audio_frame_v3_t* audio);

/** A genlock object paces you by the video timing of a source on the network, in place of your own clock. */
typedef struct QELlib_genlock_instance_type* QELlib_genlock_instance_t;

/**
 * Makes a receiver of its own for the low-quality video of the source, configured by config_json. Both may be
 * NULL. Returns NULL only when memory or threads ran out.
 */
QELLIB_API QELlib_genlock_instance_t QELlib_genlock_create(const QELlib_source_t* source, const char* config_json);

/** Takes up to half a second. */
QELLIB_API void QELlib_genlock_destroy(QELlib_genlock_instance_t genlock);

/** Follows another source, or none for NULL. */
QELLIB_API void QELlib_genlock_connect(QELlib_genlock_instance_t genlock, const QELlib_source_t* source);

/** Whether a frame of the source has arrived in the last 250 ms. */
QELLIB_API bool QELlib_genlock_is_active(QELlib_genlock_instance_t genlock);

/**
 * Call one of these before you send each frame: it returns when the source's clock has moved on by the duration of
 * your previous one. Only the rate, the format type and the sample count are read. False means that the source is not
 * active and the local clock paced you, or that the record is NULL or its rate not positive, when nothing did. One
 * thread at a time may wait for video, and one for audio. A source whose clock crawls is waited for 2 s at a time.
 */
QELLIB_API bool QELlib_genlock_wait_video(QELlib_genlock_instance_t genlock, const QELlib_video_frame_v2_t* frame);
QELLIB_API bool QELlib_genlock_wait_audio(QELlib_genlock_instance_t genlock, const QELlib_audio_frame_v3_t* frame);

/* ---- Converting audio and video ---------------------------------------------------------------------------------- */

/** Interleaved 16-bit audio: sample i of channel c is data[i * channel_count + c]. Full scale is 32767. */
typedef struct QELlib_audio_frame_interleaved_16s_t {
    int32_t sample_rate;
    int32_t channel_count;
    int32_t sample_count;
    int64_t timecode;
    /** How many dB full scale lies above a float sample of 1.0: with 20, full scale is 10.0. */
    int32_t reference_level;
    int16_t* data;
} QELlib_audio_frame_interleaved_16s_t;

/** The same with 32-bit samples. Full scale is 2^31. */
typedef struct QELlib_audio_frame_interleaved_32s_t {
    int32_t sample_rate;
    int32_t channel_count;
    int32_t sample_count;
    int64_t timecode;
    int32_t reference_level;
    int32_t* data;
} QELlib_audio_frame_interleaved_32s_t;

/** The same with float samples, which are never scaled. */
typedef struct QELlib_audio_frame_interleaved_32f_t {
    int32_t sample_rate;
    int32_t channel_count;
    int32_t sample_count;
    int64_t timecode;
    float* data;
} QELlib_audio_frame_interleaved_32f_t;

/**
 * Planar float to interleaved audio. You set to->data, with room for every sample, and to->reference_level; the call
 * fills in the rest. Integer samples are truncated towards zero and clipped; a NaN gives the largest value.
 *
 * If to->data is NULL, *to is zeroed. If from->data is NULL or a count is 0 or less, only the record is filled in. The
 * _v3 forms return false, and write nothing, if a record is NULL or from->fourcc is not FLTp.
 */
QELLIB_API void QELlib_util_audio_to_interleaved_16s(const QELlib_audio_frame_t* from,
                                                     QELlib_audio_frame_interleaved_16s_t* to);
QELLIB_API void QELlib_util_audio_to_interleaved_16s_v2(const QELlib_audio_frame_v2_t* from,
                                                        QELlib_audio_frame_interleaved_16s_t* to);
QELLIB_API bool QELlib_util_audio_to_interleaved_16s_v3(const QELlib_audio_frame_v3_t* from,
                                                        QELlib_audio_frame_interleaved_16s_t* to);
QELLIB_API void QELlib_util_audio_to_interleaved_32s_v2(const QELlib_audio_frame_v2_t* from,
                                                        QELlib_audio_frame_interleaved_32s_t* to);
QELLIB_API bool QELlib_util_audio_to_interleaved_32s_v3(const QELlib_audio_frame_v3_t* from,
                                                        QELlib_audio_frame_interleaved_32s_t* to);
QELLIB_API void QELlib_util_audio_to_interleaved_32f(const QELlib_audio_frame_t* from,
                                                     QELlib_audio_frame_interleaved_32f_t* to);
QELLIB_API void QELlib_util_audio_to_interleaved_32f_v2(const QELlib_audio_frame_v2_t* from,
                                                        QELlib_audio_frame_interleaved_32f_t* to);
QELLIB_API bool QELlib_util_audio_to_interleaved_32f_v3(const QELlib_audio_frame_v3_t* from,
                                                        QELlib_audio_frame_interleaved_32f_t* to);

/**
 * Interleaved to planar float audio. You set to->data and to->channel_stride, and for the _v3 forms to->fourcc; the
 * call fills in the rest, with no metadata and a timestamp of 0.
 *
 * If to->data is NULL, *to is zeroed but for its fourcc. If from->data is NULL or a count is 0 or less, only the record
 * is filled in. The _v3 forms return false, and write nothing, if a record is NULL or to->fourcc is not FLTp.
 */
QELLIB_API void QELlib_util_audio_from_interleaved_16s(const QELlib_audio_frame_interleaved_16s_t* from,
                                                       QELlib_audio_frame_t* to);
QELLIB_API void QELlib_util_audio_from_interleaved_16s_v2(const QELlib_audio_frame_interleaved_16s_t* from,
                                                          QELlib_audio_frame_v2_t* to);
QELLIB_API bool QELlib_util_audio_from_interleaved_16s_v3(const QELlib_audio_frame_interleaved_16s_t* from,
                                                          QELlib_audio_frame_v3_t* to);
QELLIB_API void QELlib_util_audio_from_interleaved_32s_v2(const QELlib_audio_frame_interleaved_32s_t* from,
                                                          QELlib_audio_frame_v2_t* to);
QELLIB_API bool QELlib_util_audio_from_interleaved_32s_v3(const QELlib_audio_frame_interleaved_32s_t* from,
                                                          QELlib_audio_frame_v3_t* to);
QELLIB_API void QELlib_util_audio_from_interleaved_32f(const QELlib_audio_frame_interleaved_32f_t* from,
                                                       QELlib_audio_frame_t* to);
QELLIB_API void QELlib_util_audio_from_interleaved_32f_v2(const QELlib_audio_frame_interleaved_32f_t* from,
                                                          QELlib_audio_frame_v2_t* to);
QELLIB_API bool QELlib_util_audio_from_interleaved_32f_v3(const QELlib_audio_frame_interleaved_32f_t* from,
                                                          QELlib_audio_frame_v3_t* to);

/** Convert interleaved audio and send it with QELlib_send_send_audio_v2. */
QELLIB_API void QELlib_util_send_send_audio_interleaved_16s(QELlib_send_instance_t sender,
                                                            const QELlib_audio_frame_interleaved_16s_t* frame);
QELLIB_API void QELlib_util_send_send_audio_interleaved_32s(QELlib_send_instance_t sender,
                                                            const QELlib_audio_frame_interleaved_32s_t* frame);
QELLIB_API void QELlib_util_send_send_audio_interleaved_32f(QELlib_send_instance_t sender,
                                                            const QELlib_audio_frame_interleaved_32f_t* frame);

/**
 * V210 (10-bit 4:2:2, six pixels in 16 bytes) to P216 and back. You set to->data and to->line_stride; the call sets
 * to->fourcc and copies the other fields. from->fourcc is not read, and here a line_stride of 0 does not stand for the
 * natural stride. If either data pointer is NULL, only the record is filled in.
 *
 * The last column of an odd width is left alone. P216 samples lose their low six bits, and the bits of a V210 line that
 * hold no converted sample keep their value.
 */
QELLIB_API void QELlib_util_V210_to_P216(const QELlib_video_frame_v2_t* from, QELlib_video_frame_v2_t* to);
QELLIB_API void QELlib_util_P216_to_V210(const QELlib_video_frame_v2_t* from, QELlib_video_frame_v2_t* to);

/* ---- The function table ------------------------------------------------------------------------------------------ */

/** The functions of QELlib_api_table_t, in the order of its slots. */
#define QELLIB_TABLE_SLOTS(SLOT)               \
    SLOT(initialize)                           \
    SLOT(destroy)                              \
    SLOT(version)                              \
    SLOT(is_supported_CPU)                     \
    SLOT(find_create)                          \
    SLOT(find_create_v2)                       \
    SLOT(find_destroy)                         \
    SLOT(find_get_sources)                     \
    SLOT(send_create)                          \
    SLOT(send_destroy)                         \
    SLOT(send_send_video)                      \
    SLOT(send_send_video_async)                \
    SLOT(send_send_audio)                      \
    SLOT(send_send_metadata)                   \
    SLOT(send_capture)                         \
    SLOT(send_free_metadata)                   \
    SLOT(send_get_tally)                       \
    SLOT(send_get_no_connections)              \
    SLOT(send_clear_connection_metadata)       \
    SLOT(send_add_connection_metadata)         \
    SLOT(send_set_failover)                    \
    SLOT(recv_create_v2)                       \
    SLOT(recv_create)                          \
    SLOT(recv_destroy)                         \
    SLOT(recv_capture)                         \
    SLOT(recv_free_video)                      \
    SLOT(recv_free_audio)                      \
    SLOT(recv_free_metadata)                   \
    SLOT(recv_send_metadata)                   \
    SLOT(recv_set_tally)                       \
    SLOT(recv_get_performance)                 \
    SLOT(recv_get_queue)                       \
    SLOT(recv_clear_connection_metadata)       \
    SLOT(recv_add_connection_metadata)         \
    SLOT(recv_get_no_connections)              \
    SLOT(routing_create)                       \
    SLOT(routing_destroy)                      \
    SLOT(routing_change)                       \
    SLOT(routing_clear)                        \
    SLOT(util_send_send_audio_interleaved_16s) \
    SLOT(util_audio_to_interleaved_16s)        \
    SLOT(util_audio_from_interleaved_16s)      \
    SLOT(find_wait_for_sources)                \
    SLOT(find_get_current_sources)             \
    SLOT(util_audio_to_interleaved_32f)        \
    SLOT(util_audio_from_interleaved_32f)      \
    SLOT(util_send_send_audio_interleaved_32f) \
    SLOT(recv_free_video_v2)                   \
    SLOT(recv_free_audio_v2)                   \
    SLOT(recv_capture_v2)                      \
    SLOT(send_send_video_v2)                   \
    SLOT(send_send_video_async_v2)             \
    SLOT(send_send_audio_v2)                   \
    SLOT(util_audio_to_interleaved_16s_v2)     \
    SLOT(util_audio_from_interleaved_16s_v2)   \
    SLOT(util_audio_to_interleaved_32f_v2)     \
    SLOT(util_audio_from_interleaved_32f_v2)   \
    SLOT(recv_free_string)                     \
    SLOT(recv_ptz_is_supported)                \
    SLOT(recv_recording_is_supported)          \
    SLOT(recv_get_web_control)                 \
    SLOT(recv_ptz_zoom)                        \
    SLOT(recv_ptz_zoom_speed)                  \
    SLOT(recv_ptz_pan_tilt)                    \
    SLOT(recv_ptz_pan_tilt_speed)              \
    SLOT(recv_ptz_store_preset)                \
    SLOT(recv_ptz_recall_preset)               \
    SLOT(recv_ptz_auto_focus)                  \
    SLOT(recv_ptz_focus)                       \
    SLOT(recv_ptz_focus_speed)                 \
    SLOT(recv_ptz_white_balance_auto)          \
    SLOT(recv_ptz_white_balance_indoor)        \
    SLOT(recv_ptz_white_balance_outdoor)       \
    SLOT(recv_ptz_white_balance_oneshot)       \
    SLOT(recv_ptz_white_balance_manual)        \
    SLOT(recv_ptz_exposure_auto)               \
    SLOT(recv_ptz_exposure_manual)             \
    SLOT(recv_recording_start)                 \
    SLOT(recv_recording_stop)                  \
    SLOT(recv_recording_set_audio_level)       \
    SLOT(recv_recording_is_recording)          \
    SLOT(recv_recording_get_filename)          \
    SLOT(recv_recording_get_error)             \
    SLOT(recv_recording_get_times)             \
    SLOT(recv_create_v3)                       \
    SLOT(recv_connect)                         \
    SLOT(framesync_create)                     \
    SLOT(framesync_destroy)                    \
    SLOT(framesync_capture_audio)              \
    SLOT(framesync_free_audio)                 \
    SLOT(framesync_capture_video)              \
    SLOT(framesync_free_video)                 \
    SLOT(util_send_send_audio_interleaved_32s) \
    SLOT(util_audio_to_interleaved_32s_v2)     \
    SLOT(util_audio_from_interleaved_32s_v2)   \
    SLOT(send_get_source_name)                 \
    SLOT(send_send_audio_v3)                   \
    SLOT(util_V210_to_P216)                    \
    SLOT(util_P216_to_V210)                    \
    SLOT(routing_get_no_connections)           \
    SLOT(routing_get_source_name)              \
    SLOT(recv_capture_v3)                      \
    SLOT(recv_free_audio_v3)                   \
    SLOT(framesync_capture_audio_v2)           \
    SLOT(framesync_free_audio_v2)              \
    SLOT(framesync_audio_queue_depth)          \
    SLOT(recv_ptz_exposure_manual_v2)

/**
 * For hosts that load the library with dlopen: one look-up gives these 107 functions, and the others are looked up by
 * name. A member has the type of its function and the name without "QELlib_", as in table->send_create(NULL).
 */
typedef struct QELlib_api_table_t {
#define QELLIB_TABLE_MEMBER(name) __typeof__(QELlib_##name)* name;
    QELLIB_TABLE_SLOTS(QELLIB_TABLE_MEMBER)
#undef QELLIB_TABLE_MEMBER
} QELlib_api_table_t;

/** The table, in static storage. All five return the same one. */
QELLIB_API const QELlib_api_table_t* QELlib_v5_load(void);
QELLIB_API const QELlib_api_table_t* QELlib_v4_5_load(void);
QELLIB_API const QELlib_api_table_t* QELlib_v4_load(void);
QELLIB_API const QELlib_api_table_t* QELlib_v3_load(void);
QELLIB_API const QELlib_api_table_t* QELlib_v2_load(void);

#ifdef __cplusplus
}
#endif

#endif /* QELLIB_H */
