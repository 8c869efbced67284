// Secret Service backend of the secure store.
#include "platform/linux/secure_store_linux.h"

#include <libsecret/secret.h>

#include "core/utf8.h"

namespace tarno::linux_platform {
namespace {

// Search, store and clear all use this one schema, so they address an entry by the same two
// attributes. The entry with the null name ends the list.
const SecretSchema* entry_schema() {
  // Matching ignores the schema name, so entries restored with secret-tool are found too.
  static const SecretSchema schema = {
      "com.tarno.desktop.SecureStore",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

// Drops one GObject reference when a ServicePtr goes out of scope, so every early return in the
// store's methods releases its connection.
template <class T>
struct GUnref {
  void operator()(T* object) const {
    if (object) g_object_unref(object);
  }
};
using ServicePtr = std::unique_ptr<SecretService, GUnref<SecretService>>;

// Owns the GError that a library call writes through `&e.error`. It has to start out null, as GLib
// requires, and a Failure built from it must copy the message because the error is freed on
// return.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
};

// The lookup table for one entry name. The table stores the pointers it is given, without copying
// or freeing them, so name_ keeps the text alive for as long as the table. Copying is deleted
// because two owners would each unref the same table.
struct Attributes {
  explicit Attributes(const std::string& name)
      : table(g_hash_table_new(g_str_hash, g_str_equal)), name_(name) {
    g_hash_table_insert(table, const_cast<char*>("service"),
                        const_cast<char*>(kSecureStoreService));
    // The value is read as a C string and ends at the first NUL: "a\0b" would match the entry "a".
    // That is why get() and remove() turn such names away first.
    g_hash_table_insert(table, const_cast<char*>("username"), const_cast<char*>(name_.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* table;

 private:
  std::string name_;
};

// True when the error means that no provider could be reached or started, as opposed to one that
// answered with a refusal. Codes are only unique within their domain, so the domain is compared
// first. `error` must not be null.
bool service_unreachable(const GError* error) {
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        return true;
      default:
        return false;
    }
  }
  return error->domain == G_IO_ERROR &&
         (error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_NOT_FOUND ||
          error->code == G_IO_ERROR_CONNECTION_REFUSED);
}

// Strips the "GDBus.Error:<name>: " prefix from a remote error, changing the error in place, so
// that only the readable text reaches the user.
std::string message_of(GError* error) {
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message ? error->message : "unknown error";
}

// The order matters: an unreachable service gets its own sentence whichever call hit it, then a
// locked keyring is named, and only what remains is worded by `connecting`.
Failure failure_of(GError* error, bool connecting) {
  if (service_unreachable(error)) return fail(kNoSecretService);
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
    return fail("Platform secure storage failure: the keyring is locked");
  }
  if (connecting) return fail("Couldn't access platform secure storage: " + message_of(error));
  return fail("Platform secure storage failure: " + message_of(error));
}

// Opens the session along with the connection, so a failure to agree on one is reported here and
// not in the middle of a read or write. A null service without an error counts as no provider.
Outcome<ServicePtr> connect() {
  ErrorHolder e;
  // A private connection each time: a provider that restarted leaves no stale session behind.
  SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                    SECRET_SERVICE_OPEN_SESSION, nullptr, &e.error);
  if (!service) {
    if (!e.error) return fail(kNoSecretService);
    return failure_of(e.error, true);
  }
  return ServicePtr(service);
}

class SecretServiceStore final : public SecureStore {
 public:
  Outcome<std::optional<std::string>> get(std::string_view name) override {
    if (name.find('\0') != std::string_view::npos) return std::optional<std::string>();
    auto service = connect();
    if (!service) return service.failure();
    const Attributes attributes{std::string(name)};
    ErrorHolder e;
    // ALL returns every match and not just the first, UNLOCK asks for locked items to be unlocked,
    // and LOAD_SECRETS fetches the values that are read from the chosen item below.
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                      SECRET_SEARCH_LOAD_SECRETS);
    GList* items = secret_service_search_sync(service->get(), entry_schema(), attributes.table,
                                              flags, nullptr, &e.error);
    if (e.error) return failure_of(e.error, false);
    // Several providers' collections may hold the name; the newest unlocked item wins.
    SecretItem* chosen = nullptr;
    bool saw_locked = false;
    for (GList* it = items; it; it = it->next) {
      auto* item = static_cast<SecretItem*>(it->data);
      if (secret_item_get_locked(item)) {
        saw_locked = true;
        continue;
      }
      // The comparison is strict, so on equal times the earlier item in the list stays: with 100,
      // 250 and 250 the second one is chosen.
      if (!chosen || secret_item_get_modified(item) > secret_item_get_modified(chosen)) {
        chosen = item;
      }
    }
    Outcome<std::optional<std::string>> result = std::optional<std::string>();
    if (chosen) {
      SecretValue* value = secret_item_get_secret(chosen);
      if (!value) {
        result = fail("Platform secure storage failure: the secret could not be read");
      } else {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // The bytes belong to `value`, so they are copied before the unref. The explicit length
        // keeps any NUL inside the secret.
        std::string text(bytes ? bytes : "", bytes ? length : 0);
        secret_value_unref(value);
        if (!decode_utf8(text)) {
          result = fail(kSecureStoreNotText);
        } else {
          result = std::optional<std::string>(std::move(text));
        }
      }
    } else if (saw_locked) {
      // A locked entry is not a missing one: reading it as absent could make callers create
      // a replacement for a key that still exists.
      result = fail("Platform secure storage failure: the keyring is locked");
    }
    // Frees the list and the reference held on each item. `chosen` only borrows from the list, so
    // it must not be used after this.
    g_list_free_full(items, g_object_unref);
    return result;
  }

  // The limits are checked before connecting, so an unacceptable name or value fails without
  // touching the bus. Storing under a name that already exists in the default collection updates
  // that item.
  Status set(std::string_view name, std::string_view value) override {
    if (auto error = secure_store_limit_error(name, value)) return fail(*error);
    auto service = connect();
    if (!service) return service.failure();
    const std::string label = "Tarno: " + std::string(name);
    const Attributes attributes{std::string(name)};
    // A string_view need not end in NUL, so the size is passed explicitly. The new value holds its
    // own copy.
    SecretValue* secret =
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    ErrorHolder e;
    const gboolean stored = secret_service_store_sync(service->get(), entry_schema(),
                                                      attributes.table, SECRET_COLLECTION_DEFAULT,
                                                      label.c_str(), secret, nullptr, &e.error);
    secret_value_unref(secret);
    if (!stored) {
      if (e.error) return failure_of(e.error, false);
      return fail("Platform secure storage failure: the entry was not stored");
    }
    return done();
  }

  Status remove(std::string_view name) override {
    if (name.find('\0') != std::string_view::npos) return done();
    auto service = connect();
    if (!service) return service.failure();
    const Attributes attributes{std::string(name)};
    ErrorHolder e;
    const gboolean removed = secret_service_clear_sync(service->get(), entry_schema(),
                                                       attributes.table, nullptr, &e.error);
    // Clearing also returns false without an error when nothing matched, so removing an absent
    // entry succeeds.
    if (!removed && e.error) return failure_of(e.error, false);
    return done();
  }
};

}  // namespace

// Nothing connects here: a missing provider shows up in the result of the first call that needs
// one.
std::unique_ptr<SecureStore> make_secure_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace tarno::linux_platform
