/*
 * Forwards a message's bytes until its destination takes none, then closes it as incomplete and
 * ignores the rest.
 */
#include "wire/message_delivery.h"

#include <utility>

namespace wire {

void message_delivery::begin(std::uint64_t size) noexcept {
    // Compared before the cast, since 4294967308 would otherwise narrow to 12 and pass.
    in_progress_ = size <= max_message_size &&
                   lib::guarded([&] { return destination_.begin_message(static_cast<std::uint32_t>(size)); });
}

void message_delivery::append(byte_range bytes) noexcept {
    while (in_progress_ && !bytes.empty()) {
        const std::size_t taken = lib::guarded([&] { return destination_.append_data(bytes); });
        if (taken == 0) end(false);
        bytes = bytes.subspan(taken);
    }
}

void message_delivery::end(bool complete) noexcept {
    // Clearing the flag first keeps end_message to one call per message begun.
    if (std::exchange(in_progress_, false)) lib::guarded([&] { destination_.end_message(complete); });
}

void message_delivery::deliver(std::span<const byte_range> message) noexcept {
    begin(total_size(message));
    for (const byte_range range : message) append(range);
    end();
}

}  // namespace wire
