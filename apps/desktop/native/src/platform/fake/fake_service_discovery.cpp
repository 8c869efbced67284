// In-process and folder-backed service discovery for tests.
#include "platform/fake/fake_service_discovery.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "core/threads.h"

namespace tarno::fake {
namespace {

std::string full_name(const std::string& instance) {
  return instance + "." + std::string(kLanServiceType) + ".local.";
}

// Instance names carry device ids, whose base64 may hold "/": the file name escapes it.
std::string file_stem(const std::string& instance) {
  // The percent sign is escaped as well as the slash, so that instance_of() can undo the result
  // without ambiguity: "a/b%" becomes "a%2Fb%25".
  std::string out;
  for (const char c : instance) {
    if (c == '%')
      out += "%25";
    else if (c == '/')
      out += "%2F";
    else
      out += c;
  }
  return out;
}

std::string instance_of(const std::string& stem) {
  std::string out;
  // Decodes in a single pass, so an escaped percent sign is not read again: "%252F" gives "%2F",
  // not "/". Adding 2 together with the loop's own step skips the three characters; any other
  // percent sign is kept as it stands.
  for (std::size_t i = 0; i < stem.size(); ++i) {
    if (stem[i] == '%' && stem.compare(i, 3, "%2F") == 0) {
      out += '/';
      i += 2;
    } else if (stem[i] == '%' && stem.compare(i, 3, "%25") == 0) {
      out += '%';
      i += 2;
    } else {
      out += stem[i];
    }
  }
  return out;
}

}  // namespace

struct FakeDiscoveryRegistry::Entry {
  std::uint64_t id;
  ResolvedService service;
  QueueSender<ResolvedService> browser;
};

std::uint64_t FakeDiscoveryRegistry::add(ResolvedService service,
                                         QueueSender<ResolvedService> browser) {
  std::lock_guard guard(lock_);
  auto entry = std::make_shared<Entry>(Entry{next_++, std::move(service), std::move(browser)});
  // Introduces the newcomer and each earlier entry to one another, then sends the newcomer its own
  // service. A third registration thus receives three services, and the two earlier ones receive
  // one more each. Holding the lock throughout keeps two simultaneous calls from missing each
  // other.
  for (const auto& other : entries_) {
    other->browser.send(entry->service);
    entry->browser.send(other->service);
  }
  entry->browser.send(entry->service);
  entries_.push_back(entry);
  return entry->id;
}

void FakeDiscoveryRegistry::remove(std::uint64_t id) {
  std::lock_guard guard(lock_);
  // An unknown id removes nothing. The remaining browsers are not told that the service left.
  std::erase_if(entries_, [&](const auto& e) { return e->id == id; });
}

std::size_t FakeDiscoveryRegistry::size() {
  std::lock_guard guard(lock_);
  return entries_.size();
}

namespace {

class FakeRegistration final : public DiscoveryRegistration {
 public:
  FakeRegistration(std::shared_ptr<FakeDiscoveryRegistry> registry, std::uint64_t id)
      : registry_(std::move(registry)), id_(id) {}
  ~FakeRegistration() override { shut_down(std::chrono::milliseconds(0)); }
  void shut_down(std::chrono::milliseconds) override {
    if (registry_) registry_->remove(id_);
    // Letting go of the registry turns a second shut_down() into a no-op, which matters because
    // the destructor calls it again after an explicit one.
    registry_.reset();
  }

 private:
  std::shared_ptr<FakeDiscoveryRegistry> registry_;
  std::uint64_t id_;
};

}  // namespace

Outcome<DiscoverySession> FakeServiceDiscovery::register_and_browse(
    const ServiceAnnouncement& announcement) {
  {
    std::lock_guard guard(lock_);
    // The failure stays in force for later calls too, and an attempt that fails this way is not
    // listed by announced().
    if (failure_) return fail(*failure_);
    announced_.push_back(announcement);
  }
  auto [sender, receiver] = unbounded_queue<ResolvedService>();
  ResolvedService service{full_name(announcement.instance), announcement.port, announcement.txt,
                          addresses_};
  // add() queues the services known so far, the caller's own included, so they are already waiting
  // when the session is returned.
  const auto id = registry_->add(std::move(service), std::move(sender));
  return DiscoverySession{std::make_unique<FakeRegistration>(registry_, id), std::move(receiver)};
}

void FakeServiceDiscovery::fail_with(std::string message) {
  std::lock_guard guard(lock_);
  failure_ = std::move(message);
}

std::vector<ServiceAnnouncement> FakeServiceDiscovery::announced() {
  std::lock_guard guard(lock_);
  return announced_;
}

namespace {

// The pause between two scans, so a new announcement file is noticed about this much later at
// worst, plus the time of the scan.
constexpr auto kFolderScan = std::chrono::milliseconds(50);

// "port\nkey=value\n..." ; values never hold a line feed.
std::string announcement_text(const ServiceAnnouncement& a) {
  std::string text = std::to_string(a.port) + "\n";
  for (const auto& [key, value] : a.txt) text += key + "=" + value + "\n";
  return text;
}

std::optional<ResolvedService> parse_announcement(const std::string& instance,
                                                  const std::string& text) {
  std::istringstream in(text);
  std::string line;
  // The first line must hold the port; an empty file or an empty first line is no announcement.
  if (!std::getline(in, line) || line.empty()) return std::nullopt;
  ResolvedService service;
  service.name = full_name(instance);
  try {
    // std::stoul throws when the line does not start with a number or the number is too large; the
    // catch turns both into no service.
    service.port = static_cast<std::uint16_t>(std::stoul(line));
  } catch (...) {
    return std::nullopt;
  }
  while (std::getline(in, line)) {
    // Splits at the first equals sign, so a value may contain more of them: "k=a=b" stores "a=b"
    // under "k". Lines without one are skipped.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    service.txt[line.substr(0, eq)] = line.substr(eq + 1);
  }
  // The file carries no address, so each parsed service is placed on the loopback address.
  service.addresses = {"127.0.0.1"};
  return service;
}

class FolderRegistration final : public DiscoveryRegistration {
 public:
  FolderRegistration(std::filesystem::path file, ThreadHandle scanner)
      : file_(std::move(file)), scanner_(std::move(scanner)) {}
  ~FolderRegistration() override { shut_down(std::chrono::milliseconds(0)); }
  void shut_down(std::chrono::milliseconds) override {
    // With an error code the removal does not throw if it fails, which matters because the
    // destructor comes through here.
    std::error_code ec;
    std::filesystem::remove(file_, ec);
    // The stop must be requested before the join, since the scan loop runs until it is stopped.
    scanner_.request_stop();
    scanner_.join();
  }

 private:
  std::filesystem::path file_;
  ThreadHandle scanner_;
};

// Reports every announcement file whose content it has not reported yet, until stopped.
void scan_folder(const std::filesystem::path& folder, QueueSender<ResolvedService> browser,
                 std::stop_token stop) {
  // The last content seen for each instance. Entries are never dropped, so a file that is deleted
  // and written again with the same text is not reported twice, while changed text is.
  std::map<std::string, std::string> seen;
  while (!stop.stop_requested()) {
    std::error_code ec;
    // If the folder cannot be read, the error code makes this an empty loop instead of an
    // exception, and the next scan tries again.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      const auto& path = entry.path();
      // Also passes over the ".tmp" files that register_and_browse() is still writing.
      if (path.extension() != ".announce") continue;
      std::ifstream in(path, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      const auto instance = instance_of(path.stem().string());
      if (seen[instance] == text.str()) continue;
      // Noted before parsing, so text that does not parse is tried once and not again until it
      // changes.
      seen[instance] = text.str();
      if (auto service = parse_announcement(instance, text.str()))
        browser.send(std::move(*service));
    }
    if (!rest_unless_stopped(kFolderScan)) break;
  }
}

}  // namespace

Outcome<DiscoverySession> FolderServiceDiscovery::register_and_browse(
    const ServiceAnnouncement& announcement) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  const auto stem = file_stem(announcement.instance);
  const auto file = folder_ / (stem + ".announce");
  // Written in the same folder under another name and then renamed, so a scanner does not meet a
  // half-written announcement. The process id keeps processes that share the folder from writing
  // to one temporary file.
  const auto temporary = folder_ / ("." + stem + "." + std::to_string(::getpid()) + ".tmp");
  {
    // The stream closes at the end of this block, which flushes it before the rename gives the
    // file its final name.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << announcement_text(announcement);
    if (!out) return fail("cannot write the announcement into " + folder_.string());
  }
  std::filesystem::rename(temporary, file, ec);
  if (ec) return fail(ec.message());
  auto [sender, receiver] = unbounded_queue<ResolvedService>();
  auto scanner = thread_registry().start(
      "tarno-fake-mdns", [folder = folder_, sender = std::move(sender)](std::stop_token stop) {
        scan_folder(folder, sender, std::move(stop));
      });
  if (!scanner) {
    // Without a scanner there is no session to remove the file later, so the announcement is
    // withdrawn here.
    std::filesystem::remove(file, ec);
    return scanner.failure();
  }
  return DiscoverySession{std::make_unique<FolderRegistration>(file, std::move(scanner.value())),
                          std::move(receiver)};
}

}  // namespace tarno::fake
