// The process's one ONNX Runtime environment.
#pragma once

#include <onnxruntime_cxx_api.h>

#include "core/outcome.h"

namespace tarno {

// Created on first use, with the runtime's telemetry turned off before any session exists; a
// creation that failed is tried again on the next call.
Outcome<Ort::Env*> onnx_environment();

}  // namespace tarno
