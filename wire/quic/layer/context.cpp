#include "wire/quic/layer/context.h"

#include <algorithm>

#include "wire/quic/io/worker.h"

namespace wov_quic {
namespace {

constexpr unsigned most_workers = 4;
constexpr std::size_t longest_protocol_name = 255;

}  // namespace

context::context(alpn_list protocols) {
    const auto is_valid = [](const std::string& name) { return !name.empty() && name.size() <= longest_protocol_name; };
    if (std::ranges::all_of(protocols, is_valid)) protocols_ = std::move(protocols);
}

context::~context() {
    for (const auto& worker : workers_) worker->stop();
}

std::shared_ptr<details::worker> context::next_worker() {
    const std::scoped_lock lock(mutex_);
    if (turn_ >= std::clamp(std::thread::hardware_concurrency(), 1U, most_workers)) turn_ = 0;
    if (turn_ == workers_.size()) workers_.push_back(std::make_shared<details::worker>());
    return workers_[turn_++];
}

}  // namespace wov_quic
