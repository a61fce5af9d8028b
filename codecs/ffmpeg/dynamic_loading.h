#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
}

namespace Processing::QEL::Codecs::details {

/// The functions of FFmpeg that the decoders call. FFmpeg is never linked: the library works without it.
struct ffmpeg_dynamic_loading {
    /// Looks for libavcodec and libavutil once per process; any thread may call. Null when either is missing or lacks a
    /// function. Only the major versions of the headers that were built against will do, since the layout of FFmpeg's
    /// structures differs between them. From then on FFmpeg's messages go to the library's log, for the whole process.
    static const ffmpeg_dynamic_loading* ensure_loaded();

    decltype(&::avcodec_align_dimensions2) avcodec_align_dimensions2;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
    decltype(&::avcodec_default_get_buffer2) avcodec_default_get_buffer2;
    decltype(&::avcodec_find_decoder) avcodec_find_decoder;
    decltype(&::avcodec_find_decoder_by_name) avcodec_find_decoder_by_name;
    decltype(&::avcodec_free_context) avcodec_free_context;
    decltype(&::avcodec_open2) avcodec_open2;
    decltype(&::avcodec_receive_frame) avcodec_receive_frame;
    decltype(&::avcodec_send_packet) avcodec_send_packet;
    decltype(&::av_packet_alloc) av_packet_alloc;
    decltype(&::av_packet_free) av_packet_free;

    decltype(&::av_frame_alloc) av_frame_alloc;
    decltype(&::av_frame_free) av_frame_free;
    decltype(&::av_channel_layout_default) av_channel_layout_default;
    decltype(&::av_log_set_callback) av_log_set_callback;
    decltype(&::av_log_default_callback) av_log_default_callback;
    decltype(&::av_buffer_create) av_buffer_create;
    decltype(&::av_buffer_pool_init2) av_buffer_pool_init2;
    decltype(&::av_buffer_pool_get) av_buffer_pool_get;
    decltype(&::av_buffer_pool_uninit) av_buffer_pool_uninit;
    decltype(&::av_image_fill_linesizes) av_image_fill_linesizes;
    decltype(&::av_image_fill_plane_sizes) av_image_fill_plane_sizes;
};

}  // namespace Processing::QEL::Codecs::details
