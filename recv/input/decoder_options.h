#pragma once

#include <optional>
#include <string_view>

#include "codecs/codec_holder.h"

namespace qel::reference::recv {

/// The host's wishes for the video decoder, from a `qel_video_codec` element.
struct decoder_options {
    static bool is_concerned_by(std::string_view text) { return text.starts_with("<qel_video_codec "); }

    /// Nothing when the text is not well-formed.
    static std::optional<decoder_options> parse(std::string_view text);

    std::uint64_t flags = codecs::allow_ffmpeg;
    codecs::codec_options preferred_gpus{};  // 1 where a part of the name is enough

    bool operator==(const decoder_options&) const = default;
};

}  // namespace qel::reference::recv
