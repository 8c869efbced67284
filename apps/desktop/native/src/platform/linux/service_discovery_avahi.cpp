// Announcing and browsing the local-network service through the Avahi daemon.
#include "platform/linux/service_discovery_avahi.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "core/threads.h"

namespace tarno::linux_platform {
namespace {

// Everything one registration owns; the poll thread calls back into it.
struct AvahiSession {
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  // Set before the poll thread starts and read by on_resolved on that thread, so it needs no lock.
  // It is destroyed after the destructor body, when callbacks can no longer run.
  std::optional<QueueSender<ResolvedService>> browser;

  // The order is fixed: stopping the thread first means no callback runs during the teardown, and
  // the poll goes last because the client still uses it. It must not run on the poll thread, which
  // the stop waits for. The null checks cover a session abandoned half built.
  ~AvahiSession() {
    if (poll) avahi_threaded_poll_stop(poll);
    // Freeing the client withdraws the entry group and ends the browser and its resolvers.
    if (client) avahi_client_free(client);
    if (poll) avahi_threaded_poll_free(poll);
  }
};

class AvahiRegistration final : public DiscoveryRegistration {
 public:
  explicit AvahiRegistration(std::unique_ptr<AvahiSession> session)
      : session_(std::move(session)) {}
  ~AvahiRegistration() override { shut_down(std::chrono::seconds(2)); }

  // The withdrawal is a call on the system bus; a daemon that does not answer holds only the
  // task that makes it, which the end of the process joins. The browse queue closes with it.
  void shut_down(std::chrono::milliseconds within) override {
    // The session is moved out below, so a second call, such as the destructor's after an explicit
    // shutdown, does nothing.
    if (!session_) return;
    // Shared with the task, so the session can still be released here if the task does not start.
    // The promise is shared too, since the task may outlive this call.
    auto held = std::make_shared<std::unique_ptr<AvahiSession>>(std::move(session_));
    auto ended = std::make_shared<std::promise<void>>();
    auto waited = ended->get_future();
    const auto started = thread_registry().run("tarno-mdns-stop", [held, ended]() {
      // The session goes before the promise is set, so a wait that ends in time means the
      // withdrawal is complete.
      held->reset();
      ended->set_value();
    });
    // Without a thread the teardown runs in the caller, and `within` does not limit it.
    if (!started) {
      held->reset();
      return;
    }
    waited.wait_for(within);
  }

 private:
  std::unique_ptr<AvahiSession> session_;
};

void on_client(AvahiClient*, AvahiClientState, void*) {}
void on_group(AvahiEntryGroup*, AvahiEntryGroupState, void*) {}

// Runs on the poll thread and sends at most one service with one address. An instance seen on
// several interfaces or protocols therefore arrives as several entries.
void on_resolved(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                 AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                 const char*, const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                 AvahiLookupResultFlags, void* data) {
  auto* session = static_cast<AvahiSession*>(data);
  if (event == AVAHI_RESOLVER_FOUND && address != nullptr && session->browser) {
    ResolvedService service;
    // Builds the full name with its final dot: "desk", "_http._tcp" and "local" give
    // "desk._http._tcp.local.".
    service.name = std::string(name) + "." + type + "." + domain + ".";
    service.port = port;
    for (AvahiStringList* item = txt; item != nullptr; item = avahi_string_list_get_next(item)) {
      char* key = nullptr;
      char* value = nullptr;
      // Key and value are allocated for the caller and freed here. A property without "=" has a
      // null value and is stored as empty text.
      if (avahi_string_list_get_pair(item, &key, &value, nullptr) == 0) {
        service.txt[key] = value ? value : "";
        avahi_free(key);
        avahi_free(value);
      }
    }
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    service.addresses.emplace_back(text);
    session->browser->send(std::move(service));
  }
  // Freed on success and failure alike, so each resolver reports once and later changes are not
  // followed.
  avahi_service_resolver_free(resolver);
}

// Only new instances lead to a resolver, so the receiver is not told when one leaves. The lookup
// flags are ignored, so this process's own announcement is not filtered out either.
void on_browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
               AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
               AvahiLookupResultFlags, void* data) {
  auto* session = static_cast<AvahiSession*>(data);
  if (event != AVAHI_BROWSER_NEW) return;
  // A resolver that cannot start leaves the instance unresolved until it is announced again.
  avahi_service_resolver_new(session->client, interface, protocol, name, type, domain,
                             AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0), on_resolved,
                             session);
}

// Reads the client's last error, so it has to be called right after the failing call, while the
// client still exists.
std::string client_error(AvahiClient* client) {
  return avahi_strerror(avahi_client_errno(client));
}

}  // namespace

// Everything is set up before the poll thread starts, which is why no call here takes the poll's
// lock. Each early return destroys the session and with it whatever was already created.
Outcome<DiscoverySession> AvahiServiceDiscovery::register_and_browse(
    const ServiceAnnouncement& announcement) {
  auto session = std::make_unique<AvahiSession>();
  session->poll = avahi_threaded_poll_new();
  if (session->poll == nullptr) return fail(avahi_strerror(AVAHI_ERR_NO_MEMORY));
  int error = 0;
  session->client = avahi_client_new(avahi_threaded_poll_get(session->poll),
                                     static_cast<AvahiClientFlags>(0), on_client, nullptr, &error);
  if (session->client == nullptr) return fail(avahi_strerror(error));

  const std::string type(kLanServiceType);
  AvahiEntryGroup* group = avahi_entry_group_new(session->client, on_group, nullptr);
  if (group == nullptr) return fail(client_error(session->client));
  AvahiStringList* txt = nullptr;
  for (const auto& [key, value] : announcement.txt) {
    txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
  }
  error = avahi_entry_group_add_service_strlst(
      group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
      announcement.instance.c_str(), type.c_str(), nullptr, nullptr, announcement.port, txt);
  // Freed before the result is checked, so both outcomes release it.
  avahi_string_list_free(txt);
  if (error < 0) return fail(avahi_strerror(error));
  // Nothing is published until the group is committed.
  if ((error = avahi_entry_group_commit(group)) < 0) return fail(avahi_strerror(error));

  auto [sender, receiver] = unbounded_queue<ResolvedService>();
  session->browser = std::move(sender);
  // The raw pointer stays valid after the return, because moving the unique_ptr does not move the
  // session.
  if (avahi_service_browser_new(session->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                nullptr, static_cast<AvahiLookupFlags>(0), on_browse,
                                session.get()) == nullptr) {
    return fail(client_error(session->client));
  }
  if (avahi_threaded_poll_start(session->poll) < 0) return fail("cannot start the mDNS thread");
  return DiscoverySession{std::make_unique<AvahiRegistration>(std::move(session)),
                          std::move(receiver)};
}

}  // namespace tarno::linux_platform
