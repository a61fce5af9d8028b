#pragma once

#include <memory>

#include "discovery/mdns/txt_record.h"

namespace qel::reference::mdns {

/// Announces a source by mDNS, over IPv4, for as long as it lives. The source goes unannounced, without any report,
/// while there is no avahi daemon and when another host has taken its name.
class advertiser {
public:
    explicit advertiser(const advertisement& source);
    ~advertiser();

private:
    class publication;
    std::unique_ptr<publication> publication_;
};

}  // namespace qel::reference::mdns
