// The configuration as built: the three windows all created hidden at start (the core shows
// them), the pages' content-security policy and each window's framework operations.
#include "app/context.h"

#include <algorithm>

#include "backup/drive_settings.h"

namespace tarno {
namespace {

namespace op = shell::operation;

// Origins the pages reach on the network: settings of the build.
// The relay's address (TARNO_RELAY_URL, with its scheme); empty in a build without a relay.
constexpr std::string_view kBuiltInRelayUrl = TARNO_RELAY_URL;
constexpr const char* kCodeHostingApi = "https://api.github.com";
constexpr const char* kModelHub = "https://huggingface.co";
constexpr const char* kCodeHostingRaw = "https://raw.githubusercontent.com";
constexpr const char* kUpdateManifest = "https://updates.tarno.app/latest.json";
// The release signing key of the build; empty in builds that are not signed for release.
constexpr const char* kUpdaterPublicKey = "";

// The relay's WebSocket origin and the origin of its pairing mailbox (the same host, the matching
// HTTP scheme); none without a relay, so the pages reach no relay at all.
std::vector<std::string> relay_origins(std::string_view relay_url) {
  auto scheme_end = relay_url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto scheme = relay_url.substr(0, scheme_end);
  auto rest = relay_url.substr(scheme_end + 3);
  auto host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty()) return {};
  bool secure = scheme == "wss" || scheme == "https";
  return {std::string(secure ? "wss://" : "ws://") + std::string(host),
          std::string(secure ? "https://" : "http://") + std::string(host)};
}

std::vector<shell::WindowConfig> windows() {
  shell::WindowConfig main;
  main.label = "main";
  main.page = "main.html";
  main.title = "Tarno";
  main.width = 1060;
  main.height = 680;
  main.min_width = 420;
  main.min_height = 520;
  // The Send files page takes files dropped from the desktop, and needs their paths.
  main.forwards_file_drops = true;

  shell::WindowConfig strip;
  strip.label = "strip";
  strip.page = "strip.html";
  strip.title = "Tarno Paste Strip";
  strip.width = 1440;
  strip.height = 376;
  strip.centred = true;
  strip.resizable = false;
  strip.decorated = false;
  strip.transparent = true;
  strip.always_on_top = true;
  strip.skip_taskbar = true;
  strip.shadow = false;
  strip.file_drops = false;
  // The window exists from the start; its page is made when it is first shown.
  strip.load_at_start = false;
  // It takes the keyboard as it shows, while that page loads: what is typed then waits for it.
  strip.keys_wait_for_page = true;

  shell::WindowConfig toast;
  toast.label = "toast";
  toast.page = "toast.html";
  toast.title = "Tarno";
  toast.width = 720;
  toast.height = 76;
  toast.decorated = false;
  toast.transparent = true;
  toast.always_on_top = true;
  toast.skip_taskbar = true;
  toast.takes_focus = false;
  toast.shadow = false;
  toast.load_at_start = false;
  return {main, strip, toast};
}

// Our pages, their commands and their images all come from our own scheme, which is 'self'; the
// framework's separate asset and command origins have no counterpart in this host.
shell::ContentPolicy production_policy(std::string_view relay_url) {
  std::vector<std::string> connect = {"'self'"};
  for (auto& origin : relay_origins(relay_url)) connect.push_back(std::move(origin));
  // The cloud drive's API, token and revoke addresses (settings of the build).
  const auto drive = drive_provider_settings();
  for (const auto& url : {drive.api_url, drive.token_url, drive.revoke_url}) {
    auto origin = url_origin(url);
    if (!origin.empty() && std::find(connect.begin(), connect.end(), origin) == connect.end()) {
      connect.push_back(std::move(origin));
    }
  }
  for (const char* origin : {kCodeHostingApi, kModelHub, kCodeHostingRaw}) {
    connect.emplace_back(origin);
  }
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "blob:"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src", connect},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"frame-ancestors", {"'none'"}},
      {"form-action", {"'self'"}},
  };
}

shell::ContentPolicy development_policy(std::string_view relay_url) {
  shell::ContentPolicy policy = production_policy(relay_url);
  policy[1].sources = {"'self'", "'unsafe-inline'", "'unsafe-eval'"};
  for (const char* extra :
       {"ws://127.0.0.1:1420", "http://127.0.0.1:1420", "ws://localhost:1420",
        "http://localhost:1420", "ws://127.0.0.1:8787", "http://127.0.0.1:8787"}) {
    policy[5].sources.emplace_back(extra);
  }
  policy.resize(8);  // no frame-ancestors or form-action in development
  return policy;
}

shell::AccessList access_list() {
  const std::set<std::string, std::less<>> everyone = {
      std::string(op::kAppFacts), std::string(op::kEvents),       std::string(op::kImages),
      std::string(op::kMenus),    std::string(op::kPaths),        std::string(op::kResources),
      std::string(op::kTray),     std::string(op::kWebviewFacts), std::string(op::kWindowFacts),
  };
  auto main = everyone;
  for (const auto group : {op::kWindowHideAndDrag, op::kWindowClose, op::kDeepLink,
                           op::kNotifications, op::kOpener, op::kRestart, op::kUpdater}) {
    main.emplace(group);
  }
  auto strip = everyone;
  strip.emplace(op::kWindowHideAndDrag);
  strip.emplace(op::kWindowGeometry);
  return shell::AccessList({{"main", main}, {"strip", strip}, {"toast", everyone}});
}

}  // namespace

AppContext create_generated_context(const std::optional<std::string>& relay_url) {
  AppContext context;
  context.relay_url = relay_url.value_or(std::string(kBuiltInRelayUrl));
  context.windows = windows();
  context.content_policy = production_policy(context.relay_url);
  context.development_policy = development_policy(context.relay_url);
  context.access = access_list();
  context.updater = {{kUpdateManifest}, kUpdaterPublicKey, "passive"};
  context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                          "icons/icon.icns", "icons/icon.ico"};
  context.development = {"../dist", "http://127.0.0.1:1420/"};
  return context;
}

}  // namespace tarno
