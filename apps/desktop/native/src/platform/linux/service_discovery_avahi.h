// Service discovery over the Avahi daemon (its client library on a threaded poll of its own). The
// service is published under Avahi's own host name, whose address records Avahi keeps on every
// interface; peers read only the TXT properties and the addresses.
#pragma once

#include "platform/service_discovery.h"

namespace tarno::linux_platform {

class AvahiServiceDiscovery final : public ServiceDiscovery {
 public:
  // Fails with Avahi's error text when the daemon cannot be reached.
  Outcome<DiscoverySession> register_and_browse(const ServiceAnnouncement& announcement) override;
};

}  // namespace tarno::linux_platform
