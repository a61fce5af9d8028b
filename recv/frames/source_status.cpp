/*
 * Turns an XML text from a source into the fields of its status, and tells the caller whether the
 * host should hear of it. The root element's name chooses which fields are read; the others keep
 * their values. Nothing here locks, so callers must serialise reads and copies, as
 * `receiver_output` does with its mutex.
 */
#include "recv/frames/source_status.h"

#include "core/text/strings.h"
#include "core/text/xml.h"

namespace qel::reference::recv {
namespace {

/// The longest text that a source may report in its status, far longer than any web address, file name or message.
/// Longer ones change nothing, or a sender could make each receiver keep megabytes, copied at every question of the
/// host.
constexpr std::size_t most_status_text_bytes = 65536;

// A missing attribute empties the text, while one that is too long leaves the earlier text in
// place.
void read_text(const lib::xml_node& element, std::string_view name, std::string& text) {
    const std::string_view given = lib::xml_attribute(element, name).value_or("");
    if (given.size() <= most_status_text_bytes) text = given;
}

bool read_flag(const lib::xml_node& element, std::string_view name, source_status::dialect from) {
    const std::optional<std::string_view> given = lib::xml_attribute(element, name);
    if (!given) return false;
    const std::string value = strings::to_lower(*given);
    // For a sender, any beginning of "true" counts, in any case: "T" and "tru" are true, "trues"
    // and "1" are not. A plug-in must give the whole word.
    return from == source_status::dialect::sender ? std::string_view("true").starts_with(value) : value == "true";
}

// A missing attribute sets the time to 0; one that can't be parsed keeps the earlier value.
void read_time(const lib::xml_node& element, std::string_view name, std::int64_t& time) {
    time = strings::parse_integer<std::int64_t>(lib::xml_attribute(element, name).value_or("0")).value_or(time);
}

}  // namespace

bool source_status::is_concerned_by(std::string_view text) {
    return text.starts_with("<qel_capabilities") || text.starts_with("<wov_record");
}

bool source_status::read(std::string_view text, dialect from) {
    const lib::xml_document document(text);
    const lib::xml_node* const root = document.root();
    if (!root) return false;
    const std::string name =
        from == dialect::plugin ? strings::to_lower(lib::xml_name(*root)) : std::string(lib::xml_name(*root));

    // Flags that the element leaves out become false, so each such element replaces all earlier
    // capabilities.
    if (name == "qel_capabilities") {
        ptz_supported = read_flag(*root, "wov_ptz", from);
        recording_supported = read_flag(*root, "wov_record", from);
        kvm_supported = read_flag(*root, "wov_kvm", from);
        read_text(*root, "web_control", web_control);
    } else if (name == "wov_record_started") {
        is_recording = true;
        read_text(*root, "filename", recording_filename);
        if (from == dialect::plugin) recording_error.clear();
    } else if (name == "wov_record_stopped") {
        is_recording = false;
    } else if (name == "wov_record_error") {
        read_text(*root, "error", recording_error);
    } else {
        // Progress is stored but still returns false, so the host finds it in the status without
        // being told of each update.
        if (name == "wov_recording") {
            read_time(*root, "start_timecode", recording_times.start_timecode);
            read_time(*root, "last_timecode", recording_times.last_timecode);
            read_time(*root, "num_frames", recording_times.num_frames);
        }
        return false;
    }
    return true;
}

}  // namespace qel::reference::recv
