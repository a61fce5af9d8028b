#pragma once

#include <string>
#include <string_view>

#include "QELlib.h"

namespace qel::reference::recv {

/// What a source has said that it can do, and how its recording goes.
struct source_status {
    /// A plug-in's element names may be in any case; a sender's "true" may be cut short.
    enum class dialect { sender, plugin };

    /// Whether a text begins like an element that `read` knows.
    static bool is_concerned_by(std::string_view text);

    /// True when the host is to hear of a change. Ill-formed texts, other elements and bad numbers change nothing.
    bool read(std::string_view text, dialect from);

    bool ptz_supported = false;
    bool recording_supported = false;
    bool kvm_supported = false;
    std::string web_control;

    bool is_recording = false;
    std::string recording_filename;
    std::string recording_error;
    QELlib_recv_recording_time_t recording_times{};
};

}  // namespace qel::reference::recv
