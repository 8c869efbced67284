/*
 * Keeps one lazily created environment in function statics and lends out a pointer to it.
 */
#include "ai_runtime/onnx_environment.h"

#include <memory>
#include <mutex>

namespace tarno {

Outcome<Ort::Env*> onnx_environment() {
  static std::mutex lock;
  static std::unique_ptr<Ort::Env> env;
  // Held through creation, so simultaneous first callers cannot build two environments.
  std::lock_guard guard(lock);
  if (env) return env.get();
  try {
    auto created = std::make_unique<Ort::Env>(ORT_LOGGING_LEVEL_WARNING, "tarno");
    created->DisableTelemetryEvents();
    env = std::move(created);
    return env.get();
  } catch (const Ort::Exception& e) {
    return fail(std::string("Unable to start the ONNX runtime: ") + e.what());
  }
}

}  // namespace tarno
