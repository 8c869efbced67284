// Service discovery without a network: an in-process registry that several services of one test
// share, and a folder that several processes share (each writes its announcement there and reads
// the others'). Every instance resolves to the addresses the backend was given, 127.0.0.1 unless
// a test says otherwise.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/service_discovery.h"

namespace tarno::fake {

// What every FakeServiceDiscovery sharing it has announced.
class FakeDiscoveryRegistry {
 public:
  struct Entry;
  std::uint64_t add(ResolvedService service, QueueSender<ResolvedService> browser);
  void remove(std::uint64_t id);
  // Registrations alive now.
  std::size_t size();

 private:
  std::mutex lock_;
  std::uint64_t next_ = 1;
  std::vector<std::shared_ptr<Entry>> entries_;
};

class FakeServiceDiscovery final : public ServiceDiscovery {
 public:
  explicit FakeServiceDiscovery(std::shared_ptr<FakeDiscoveryRegistry> registry,
                                std::vector<std::string> addresses = {"127.0.0.1"})
      : registry_(std::move(registry)), addresses_(std::move(addresses)) {}

  Outcome<DiscoverySession> register_and_browse(const ServiceAnnouncement& announcement) override;

  // The next registrations fail with this text; nothing lets them succeed again.
  void fail_with(std::string message);
  // Announcements made so far, in order.
  std::vector<ServiceAnnouncement> announced();

 private:
  std::shared_ptr<FakeDiscoveryRegistry> registry_;
  std::vector<std::string> addresses_;
  std::mutex lock_;
  std::optional<std::string> failure_;
  std::vector<ServiceAnnouncement> announced_;
};

// Announcements as files `<instance>.announce` in `folder`, read back by every process that uses
// the same folder, for tests across processes.
class FolderServiceDiscovery final : public ServiceDiscovery {
 public:
  explicit FolderServiceDiscovery(std::filesystem::path folder) : folder_(std::move(folder)) {}
  Outcome<DiscoverySession> register_and_browse(const ServiceAnnouncement& announcement) override;

 private:
  std::filesystem::path folder_;
};

}  // namespace tarno::fake
