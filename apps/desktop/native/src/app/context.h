// The application configuration: one record fixed when the program is built and held in memory
// from start-up on (no configuration file is read). It carries the product's identity, the three
// windows, the content-security policy of the pages, the framework operations each window's page
// may call, and the updater, deep-link, bundle and development settings. Built on a thread of its
// own before the application.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/access_list.h"
#include "shell/content_policy.h"
#include "shell/shell.h"

namespace tarno {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // HTTPS URLs of the release manifest
  std::string public_key;              // minisign public key, base64; never shown
  std::string windows_install_mode;    // "passive": a progress window, no questions
};

struct DevelopmentSettings {
  std::string dist_dir;    // where the pages are built, relative to the native project
  std::string dev_server;  // the development server the pages are served from in development
};

struct AppContext {
  std::string product_name = "Tarno";
  std::string version = "0.6.0";
  std::string identifier = "com.tarno.desktop";
  std::string package_name = "Tarno";
  std::string authors = "Tarno";
  std::string description = "Tarno desktop app";
  std::string short_package_name = "tarno";
  std::string platform = "linux";
  // The relay's address with its scheme, which the pages may reach; empty without a relay.
  std::string relay_url;
  std::vector<shell::WindowConfig> windows;
  shell::ContentPolicy content_policy;      // sent with every page
  shell::ContentPolicy development_policy;  // for the development server only
  shell::AccessList access;
  UpdaterSettings updater;
  std::string deep_link_scheme = "tarno";
  std::vector<std::string> bundle_icons;
  DevelopmentSettings development;
};

// `relay_url`, when given, replaces the build's relay address (a test build's start).
AppContext create_generated_context(const std::optional<std::string>& relay_url = std::nullopt);

}  // namespace tarno
