#include "codecs/ffmpeg/dynamic_loading.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

extern "C" {
#include <libavutil/log.h>
}

#include "core/api_guard.h"
#include "core/dynamic_library.h"
#include "core/log/logger.h"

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

/// What a thread has written of a line that FFmpeg writes in pieces, as it does when it lists values. Trivially
/// destructible, so that a thread may end after the library is unloaded.
struct pending_line {
    std::array<char, 1024> text;
    std::size_t size = 0;
    config::log_level level = config::log_level::trace;
    std::array<char, 64> name;
};
thread_local pending_line pending;

void write_line(const pending_line& line, std::string_view text) {
    if (text.empty()) return;
    lib::guarded([&] {
        config::logger::get("ffmpeg")->write(line.level, "[%s] %.*s", line.name.data(), static_cast<int>(text.size()),
                                             text.data());
    });
}

// Most of what FFmpeg says is about a peer's frames, which a peer may send as often as it likes. So only its warnings
// and errors are kept, and at levels below those that a log shows by default.
void log_message(void* object, int level, const char* format, std::va_list arguments) {
    if (level > AV_LOG_WARNING) return;
    pending_line& line = pending;
    const config::log_level ours = level <= AV_LOG_ERROR ? config::log_level::debug : config::log_level::trace;
    if (line.size == 0) {
        // FFmpeg's objects begin with their class, which names them.
        const AVClass* const kind = object ? *static_cast<const AVClass* const*>(object) : nullptr;
        const char* name = kind && kind->item_name ? kind->item_name(object) : nullptr;
        if (!name) name = kind && kind->class_name ? kind->class_name : "FFmpeg";
        std::snprintf(line.name.data(), line.name.size(), "%s", name);
        line.level = ours;
    } else {
        line.level = std::max(line.level, ours);
    }

    const int written = std::vsnprintf(line.text.data() + line.size, line.text.size() - line.size, format, arguments);
    if (written < 0) return;
    line.size = std::min(line.size + static_cast<std::size_t>(written), line.text.size() - 1);
    std::string_view rest(line.text.data(), line.size);
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1))
        write_line(line, rest.substr(0, end));
    // A line too long to hold is cut where the room ends.
    if (rest.size() == line.text.size() - 1) {
        write_line(line, rest);
        rest = {};
    }
    std::memmove(line.text.data(), rest.data(), rest.size());
    line.size = rest.size();
}

std::optional<ffmpeg_dynamic_loading> load_ffmpeg() {
    const lib::dynamic_library avcodec = open_library("libavcodec", LIBAVCODEC_VERSION_MAJOR);
    const lib::dynamic_library avutil = open_library("libavutil", LIBAVUTIL_VERSION_MAJOR);
    ffmpeg_dynamic_loading table{};
    const bool complete = resolve(avcodec, "avcodec_align_dimensions2", table.avcodec_align_dimensions2) &&
                          resolve(avcodec, "avcodec_alloc_context3", table.avcodec_alloc_context3) &&
                          resolve(avcodec, "avcodec_default_get_buffer2", table.avcodec_default_get_buffer2) &&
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
                          resolve(avutil, "av_channel_layout_default", table.av_channel_layout_default) &&
                          resolve(avutil, "av_log_set_callback", table.av_log_set_callback) &&
                          resolve(avutil, "av_log_default_callback", table.av_log_default_callback) &&
                          resolve(avutil, "av_buffer_create", table.av_buffer_create) &&
                          resolve(avutil, "av_buffer_pool_init2", table.av_buffer_pool_init2) &&
                          resolve(avutil, "av_buffer_pool_get", table.av_buffer_pool_get) &&
                          resolve(avutil, "av_buffer_pool_uninit", table.av_buffer_pool_uninit) &&
                          resolve(avutil, "av_image_fill_linesizes", table.av_image_fill_linesizes) &&
                          resolve(avutil, "av_image_fill_plane_sizes", table.av_image_fill_plane_sizes);
    return complete ? std::optional(table) : std::nullopt;
}

/// Left to itself FFmpeg writes to the host's standard error. It may outlive this library, as when a host that uses it
/// too unloads the library, so it gets its own way back at the end.
class log_route {
public:
    explicit log_route(const ffmpeg_dynamic_loading* av) : av_(av) {
        if (av_) av_->av_log_set_callback(log_message);
    }
    ~log_route() {
        if (av_) av_->av_log_set_callback(av_->av_log_default_callback);
    }
    log_route(const log_route&) = delete;
    log_route& operator=(const log_route&) = delete;

private:
    const ffmpeg_dynamic_loading* av_;
};

}  // namespace

const ffmpeg_dynamic_loading* ffmpeg_dynamic_loading::ensure_loaded() {
    static const std::optional<ffmpeg_dynamic_loading> table = load_ffmpeg();
    static const log_route route(table ? &*table : nullptr);
    return table ? &*table : nullptr;
}

}  // namespace Processing::QEL::Codecs::details
