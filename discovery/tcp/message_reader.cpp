#include "discovery/tcp/message_reader.h"

namespace qel::reference::mdns {

bool message_reader::add(std::string_view bytes, const message_handler& handle) {
    while (!bytes.empty()) {
        const std::string_view text = bytes.substr(0, bytes.find('\0'));
        if (text.size() > longest_message_ - incomplete_.size()) return false;
        if (text.size() == bytes.size()) {
            incomplete_ += text;
            break;
        }
        handle(incomplete_.empty() ? text : std::string_view(incomplete_.append(text)));
        reset();
        bytes.remove_prefix(text.size() + 1);
    }
    return true;
}

}  // namespace qel::reference::mdns
