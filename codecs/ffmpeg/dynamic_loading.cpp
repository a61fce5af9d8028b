#include "codecs/ffmpeg/dynamic_loading.h"

#include <array>
#include <optional>
#include <string>

#include "core/dynamic_library.h"

namespace Processing::QEL::Codecs::details {
namespace {

/// A build of FFmpeg that is shipped for this library goes before the system's.
lib::dynamic_library open_library(const std::string& name, int major_version) {
    const std::string suffix = ".so." + std::to_string(major_version);
    const std::string own = name + "-qel" + suffix;
    const std::string system = name + suffix;
    lib::dynamic_library library;
    library.open_first(std::array{own.c_str(), system.c_str()});
    return library;
}

template <class Function>
bool resolve(const lib::dynamic_library& library, const char* name, Function*& entry) {
    entry = reinterpret_cast<Function*>(library.symbol(name));
    return entry != nullptr;
}

std::optional<ffmpeg_dynamic_loading> load_ffmpeg() {
    const lib::dynamic_library avcodec = open_library("libavcodec", LIBAVCODEC_VERSION_MAJOR);
    const lib::dynamic_library avutil = open_library("libavutil", LIBAVUTIL_VERSION_MAJOR);
    ffmpeg_dynamic_loading table{};
    const bool complete = resolve(avcodec, "avcodec_alloc_context3", table.avcodec_alloc_context3) &&
                          resolve(avcodec, "avcodec_find_decoder", table.avcodec_find_decoder) &&
                          resolve(avcodec, "avcodec_find_decoder_by_name", table.avcodec_find_decoder_by_name) &&
                          resolve(avcodec, "avcodec_free_context", table.avcodec_free_context) &&
                          resolve(avcodec, "avcodec_open2", table.avcodec_open2) &&
                          resolve(avcodec, "avcodec_receive_frame", table.avcodec_receive_frame) &&
                          resolve(avcodec, "avcodec_send_packet", table.avcodec_send_packet) &&
                          resolve(avcodec, "av_packet_alloc", table.av_packet_alloc) &&
                          resolve(avcodec, "av_packet_free", table.av_packet_free) &&
                          resolve(avutil, "av_frame_alloc", table.av_frame_alloc) &&
                          resolve(avutil, "av_frame_free", table.av_frame_free) &&
                          resolve(avutil, "av_channel_layout_default", table.av_channel_layout_default);
    return complete ? std::optional(table) : std::nullopt;
}

}  // namespace

const ffmpeg_dynamic_loading* ffmpeg_dynamic_loading::ensure_loaded() {
    static const std::optional<ffmpeg_dynamic_loading> table = load_ffmpeg();
    return table ? &*table : nullptr;
}

}  // namespace Processing::QEL::Codecs::details
