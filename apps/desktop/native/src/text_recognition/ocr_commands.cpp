/*
 * Connects text recognition to the command bridge. A request's bytes go through run_ocr with a
 * fresh default context, and if that leaves the fallback engine loaded, a timer is armed that
 * re-arms itself until the engine has been unloaded. Commands and timer meet in the process-wide
 * fallback slot.
 */
#include "text_recognition/ocr_commands.h"

#include <asio/steady_timer.hpp>

#include <atomic>
#include <exception>
#include <memory>

#include "bridge/handler.h"
#include "bridge/registry.h"
#include "download/model_group_users.h"
#include "download/models_folder.h"
#include "text_recognition/recognizer.h"

namespace tarno {

namespace {

constexpr std::chrono::seconds kIdleCheckEvery{30};

// While the fallback engine is loaded, one timer on the runtime looks every 30 s whether it has
// been idle for five minutes, and empties the slot then.
void watch_idle_engine(Runtime& runtime) {
  static std::atomic<bool> watching{false};
  // A request arriving while a timer is pending adds no second one.
  if (watching.exchange(true)) return;
  auto timer = std::make_shared<asio::steady_timer>(runtime.io(), kIdleCheckEvery);
  timer->async_wait([timer, &runtime](const std::error_code& error) {
    // Cleared before the check, so a request that loads the engine from here on can arm its own
    // timer; cleared later, that request could be turned away and nothing would watch its engine.
    watching = false;
    if (error) return;
    if (ocr_fallback_slot().unload_if_idle(std::chrono::steady_clock::now(), kOcrIdleUnload)) {
      watch_idle_engine(runtime);
    }
  });
}

}  // namespace

void register_text_recognition_commands(bridge::CommandRegistry& registry) {
  using namespace bridge;
  add_model_group_release([](std::string_view group) {
    if (group == "ocr") ocr_fallback_slot().unload();
  });
  registry.register_handler(
      "ocr_image",
      with(WholeRequest{}).run([](Services& services, RawRequest request) -> Outcome<std::string> {
        record_model_use("ocr");
        Outcome<std::string> text = fail("");
        try {
          text = run_ocr(request.body, default_ocr_context());
        } catch (...) {
          return fail("OCR task failed: " + describe_exception(std::current_exception()));
        }
        if (ocr_fallback_slot().loaded()) watch_idle_engine(services.runtime);
        return text;
      }));
}

}  // namespace tarno
