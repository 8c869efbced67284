/*
 * Puts a callback behind a real bus name for as long as the object lives. The constructor starts a
 * thread and blocks until start() there has connected, exported the object and asked for the name;
 * ok() then gives the outcome and should be checked first. From then on the thread's loop passes
 * each method call to the OnCall, which has to answer through the invocation. State that the
 * callback shares with the test's thread needs a lock.
 */
#pragma once

// A D-Bus service that the suite itself owns on the session bus: its own connection, its own
// well-known name and one object, answering on a thread of its own so that the code under test
// may call it synchronously from the test's thread.
#include <gio/gio.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "platform/linux/glib_loop.h"

namespace tarno::testing_support {

class OwnService {
 public:
  // Called on the service's thread for every method call to the object.
  using OnCall = std::function<void(const std::string& method, GVariant* parameters,
                                    GDBusMethodInvocation* invocation)>;

  // Returns only after start() has finished, which lets the thread use the promise by reference
  // and the caller's strings by pointer.
  OwnService(const char* name, const char* path, const char* introspection, OnCall on_call)
      : on_call_(std::move(on_call)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready, name, path, introspection] {
      // Must come before start(): GIO delivers an object's calls to the context that was the
      // thread's default when the object was registered.
      g_main_context_push_thread_default(context_);
      ready.set_value(start(name, path, introspection));
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    ok_ = started.get();
  }
  ~OwnService() {
    if (connection_ != nullptr) {
      g_dbus_connection_unregister_object(connection_, registration_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    }
    // A plain quit is lost if the loop has not begun to run yet, as can happen right after
    // construction. The thread is joined before anything it uses is released.
    linux_platform::quit_loop_from_inside(context_, loop_);
    thread_.join();
    if (connection_ != nullptr) g_object_unref(connection_);
    if (node_ != nullptr) g_dbus_node_info_unref(node_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  // The thread and the registration both hold this object's address, so it must never be copied or
  // moved.
  OwnService(const OwnService&) = delete;
  OwnService& operator=(const OwnService&) = delete;

  // Whether it is the name's primary owner.
  bool ok() const { return ok_; }
  GDBusConnection* connection() const { return connection_; }

 private:
  bool start(const char* name, const char* path, const char* introspection) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address == nullptr) return false;
    // A private connection rather than GIO's shared one, so closing it in the destructor does not
    // cut off the code under test.
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (connection_ == nullptr) return false;
    node_ = g_dbus_node_info_new_for_xml(introspection, nullptr);
    static const GDBusInterfaceVTable vtable = {&OwnService::on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a call sent as soon as the name
    // appears finds it. Only the first interface in the XML is served.
    registration_ = g_dbus_connection_register_object(connection_, path, node_->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;  // the primary owner
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    // GIO calls a plain function; the object comes back through the user data given at
    // registration.
    static_cast<OwnService*>(data)->on_call_(method, parameters, invocation);
  }

  OnCall on_call_;
  bool ok_ = false;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
};

}  // namespace tarno::testing_support
