#include "core/memory/peer_budget.h"

#include <algorithm>

namespace Processing::QEL::Plugins::Lib::memory {

peer_budget& peer_budget::process() {
    static peer_budget budget(peer_budget_bytes);
    return budget;
}

bool peer_budget::try_take(std::size_t bytes) {
    std::size_t held = held_.load(std::memory_order_relaxed);
    do {
        if (bytes > total_ - held) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    return true;
}

bool budget_share::try_take(std::size_t bytes) {
    std::size_t held = held_.load(std::memory_order_relaxed);
    do {
        if (bytes > most_ - std::min(held, most_)) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
    if (budget_.try_take(bytes)) return true;
    held_.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
}

void budget_share::give_back(std::size_t bytes) {
    std::size_t held = held_.load(std::memory_order_relaxed);
    std::size_t given = 0;
    do given = std::min(bytes, held);
    while (!held_.compare_exchange_weak(held, held - given, std::memory_order_relaxed));
    budget_.give_back(given);
}

bool budget_share::try_hold(std::size_t bytes) {
    const std::size_t held = this->held();
    if (bytes <= held) {
        give_back(held - bytes);
        return true;
    }
    return try_take(bytes - held);
}

}  // namespace Processing::QEL::Plugins::Lib::memory
