// Announcing this device's local-network service and finding the same service of other devices
// (multicast DNS on a real network).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/outcome.h"
#include "core/queue.h"

namespace tarno {

// The service type every device announces and browses for.
inline constexpr std::string_view kLanServiceType = "_tarno-sync._tcp";

struct ServiceAnnouncement {
  std::string instance;  // the instance name, unique per device and tag
  std::uint16_t port = 0;
  std::map<std::string, std::string> txt;
};

// One instance of the service, resolved: where it listens and what it says about itself.
struct ResolvedService {
  std::string name;  // the full service name, for reports
  std::uint16_t port = 0;
  std::map<std::string, std::string> txt;
  std::vector<std::string> addresses;  // IPv4 dotted quads and IPv6 texts
};

// One announcement with its browser. Destroying it shuts it down as `shut_down` does.
class DiscoveryRegistration {
 public:
  virtual ~DiscoveryRegistration() = default;
  // Withdraws the announcement and ends the browsing (the browse queue then closes), waiting at
  // most `within` for the backend to confirm.
  virtual void shut_down(std::chrono::milliseconds within) = 0;
};

struct DiscoverySession {
  std::unique_ptr<DiscoveryRegistration> registration;
  // Every resolved instance of the service, the own one included, until the registration ends.
  QueueReceiver<ResolvedService> browse;
};

class ServiceDiscovery {
 public:
  virtual ~ServiceDiscovery() = default;
  // Announces `announcement` under `kLanServiceType` and starts browsing for the type; answers the
  // backend's error text when either cannot start.
  virtual Outcome<DiscoverySession> register_and_browse(
      const ServiceAnnouncement& announcement) = 0;
};

}  // namespace tarno
