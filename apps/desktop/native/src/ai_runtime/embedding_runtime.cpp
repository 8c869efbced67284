/*
 * Turns a text into one unit-length vector with ONNX Runtime and keeps the loaded model in a slot
 * shared by the process. A call enters the slot, which loads tokenizer and session if it is empty
 * and then runs the caller's step under its lock; the usual step tokenizes, runs the model, pools
 * the output to one vector and normalizes it. The library reports errors by throwing, so each
 * stage catches them and answers with a failure that names the stage. Because the lock spans the
 * whole step, inferences run one after another and an unload cannot take away a session in use.
 */
#include "ai_runtime/embedding_runtime.h"

#include <malloc.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

#include "ai_runtime/onnx_environment.h"
#include "core/threads.h"

namespace tarno {
namespace {

std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(shape[i]);
  }
  return out + "]";
}

std::string what_of(const std::exception& e) {
  return e.what();
}

// The tensor is a view of `values`, not a copy: the vector must stay alive, and must not be
// resized, until the model has run. The shape is a batch of one, so 6 ids give [1, 6].
Outcome<Ort::Value> tensor_of(std::vector<std::int64_t>& values, const char* name) {
  try {
    auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const std::array<std::int64_t, 2> shape{1, static_cast<std::int64_t>(values.size())};
    return Ort::Value::CreateTensor<std::int64_t>(memory, values.data(), values.size(),
                                                  shape.data(), shape.size());
  } catch (const std::exception& e) {
    return fail(std::string("Unable to create ") + name + " tensor: " + what_of(e));
  }
}

// The allocator keeps what a dropped session freed for the process; an unload is there to give
// the memory back to the system.
void return_freed_memory() {
  ::malloc_trim(0);
}

}  // namespace

// One text is small work, split over many short steps. Threads that spin between the steps, one
// per core, are quickest only while nothing else runs: once other programs keep the cores busy,
// a step waits for a descheduled thread, and a sentence took four to five times longer at six
// times the CPU. Without spinning, over half the cores, a loaded machine keeps most of the
// speed, and the other half is left for what the user is doing; beyond four threads the steps
// are too small to gain.
int embedding_threads_for(unsigned cores) {
  // 6 cores give 3 threads; 16 give 8, cut to 4. One core, or an unknown count of 0, gives 0 after
  // the division and is raised to 1, since 0 would leave the choice to the library.
  return static_cast<int>(std::clamp(cores / 2, 1u, 4u));
}

EmbeddingSessionSettings embedding_session_settings() {
  return {embedding_threads_for(hardware_threads()), false};
}

Outcome<EmbeddingRuntime> load_embedding_runtime(const std::filesystem::path& folder,
                                                 const EmbeddingSessionSettings& settings) {
  const auto tokenizer_file = folder / "tokenizer.json";
  const auto model_file = folder / "model_quantized.onnx";
  std::error_code ec;
  // With `ec` given, a failed lookup does not throw; it counts as a missing file.
  if (!std::filesystem::exists(tokenizer_file, ec) || !std::filesystem::exists(model_file, ec)) {
    return fail("Embedding model assets are missing from " + folder.string() + ".");
  }
  auto tokenizer = TokenizerDefinition::load(tokenizer_file);
  if (!tokenizer) return fail("Unable to load embedding tokenizer: " + tokenizer.error());
  auto env = onnx_environment();
  if (!env) return env.failure();
  // Held in an optional so that the constructor, which can throw, runs inside the try while the
  // options live on for the session below.
  std::optional<Ort::SessionOptions> options;
  try {
    options.emplace();
    if (settings.intra_op_threads > 0) options->SetIntraOpNumThreads(settings.intra_op_threads);
    if (!settings.allow_spinning) options->AddConfigEntry("session.intra_op.allow_spinning", "0");
  } catch (const std::exception& e) {
    return fail("Unable to create ONNX session builder: " + what_of(e));
  }
  EmbeddingRuntime runtime{std::move(*tokenizer), nullptr, false, {}, {}};
  try {
    runtime.session = std::make_unique<Ort::Session>(**env, model_file.c_str(), *options);
    Ort::AllocatorWithDefaultOptions allocator;
    // ONNX Runtime refuses an input the model does not declare, and not every model declares this
    // one, so embed_tokens has to know whether to send it.
    for (std::size_t i = 0; i < runtime.session->GetInputCount(); ++i) {
      if (std::string(runtime.session->GetInputNameAllocated(i, allocator).get()) ==
          "token_type_ids") {
        runtime.takes_token_type_ids = true;
      }
    }
    std::vector<std::string> outputs;
    for (std::size_t i = 0; i < runtime.session->GetOutputCount(); ++i) {
      outputs.emplace_back(runtime.session->GetOutputNameAllocated(i, allocator).get());
    }
    // The preference is the outer loop, so "sentence_embedding" wins even when the model lists
    // "last_hidden_state" first. A model with neither falls back to its first output.
    for (const char* preferred : {"sentence_embedding", "last_hidden_state"}) {
      for (const auto& name : outputs) {
        if (runtime.output_name.empty() && name == preferred) runtime.output_name = name;
      }
    }
    if (runtime.output_name.empty() && !outputs.empty()) runtime.output_name = outputs.front();
  } catch (const std::exception& e) {
    return fail("Unable to load ONNX embedding model: " + what_of(e));
  }
  return runtime;
}

// Divides by the Euclidean length, so that the dot product of two results is their cosine. [3, 4]
// has the sum 25 and the norm 5, and becomes [0.6, 0.8]. A vector of zeros, or an empty one, has
// no direction and would divide by zero, so it fails.
Outcome<Embedding> normalize_embedding(Embedding vector) {
  float sum = 0;
  for (const float v : vector) sum += v * v;
  if (sum == 0) return fail("Embedding vector has zero norm.");
  const float norm = std::sqrt(sum);
  for (float& v : vector) v /= norm;
  return vector;
}

// A [d] or [1, d] output counts as pooled already and is copied. A [1, n, d] output is averaged:
// rows [1, 2], [3, 4] and [9, 9] under the mask 1, 1, 0 sum to [4, 6] and give [2, 3]. `count` is
// the number of floats really there, and it is compared with the shape before anything is read.
Outcome<Embedding> pool_embedding_output(const float* values, std::size_t count,
                                         const std::vector<std::int64_t>& shape,
                                         const std::vector<std::int64_t>& attention_mask) {
  const auto unexpected = [&] {
    return fail("Unexpected embedding output shape: " + shape_text(shape));
  };
  if (shape.size() == 1 || shape.size() == 2) {
    for (const auto d : shape) {
      // Must come before the cast to size_t, where -1 would turn into a huge width.
      if (d < 0) return fail("Invalid embedding shape.");
    }
    if (shape.size() == 2 && shape[0] != 1) return unexpected();
    const auto width = static_cast<std::size_t>(shape.back());
    if (count < width) return fail("Embedding output is smaller than its declared shape.");
    return Embedding(values, values + width);
  }
  if (shape.size() != 3) return unexpected();
  for (const auto d : shape) {
    if (d < 0) return fail("Invalid token embedding shape.");
  }
  if (shape[0] != 1) return unexpected();
  const auto rows = static_cast<std::size_t>(shape[1]);
  const auto width = static_cast<std::size_t>(shape[2]);
  // Zero width needs its own test: rows * 0 is 0, which no `count` falls below.
  if (width == 0 || count < rows * width) {
    return fail("Embedding output is smaller than its declared shape.");
  }
  Embedding sum(width, 0.0f);
  std::size_t used = 0;
  for (std::size_t row = 0; row < rows; ++row) {
    // A row beyond the end of the mask is treated as masked.
    if (row >= attention_mask.size() || attention_mask[row] == 0) continue;
    const float* at = values + row * width;
    for (std::size_t i = 0; i < width; ++i) sum[i] += at[i];
    ++used;
  }
  // Also keeps the division below from dividing by zero.
  if (used == 0) return fail("Embedding output had no unmasked tokens.");
  for (float& v : sum) v /= static_cast<float>(used);
  return sum;
}

Outcome<Embedding> embed_tokens(EmbeddingRuntime& runtime, std::string_view text) {
  auto encoded = runtime.tokenizer.encode(text);
  if (!encoded) return fail("Unable to tokenize text for embedding: " + encoded.error());
  // A longer text is cut: tokens after the first 512 have no influence on the vector.
  std::size_t n = std::min(encoded->ids.size(), kMaxEmbeddingTokens);
  if (n == 0) return fail("Cannot embed empty token sequence.");
  // Trailing padding changes nothing (attention never looks at a masked position and pooling
  // skips it) but costs most of the work for a short text: the model runs on the real tokens.
  while (n > 1 && n <= encoded->attention_mask.size() && encoded->attention_mask[n - 1] == 0) --n;
  // With 128 ids of which the last 122 are masked, `n` is 6 by now; one id stays even under a mask
  // of zeros. The values are copied as 64-bit integers, the element type of the tensors, and these
  // vectors own the memory the tensors point into.
  std::vector<std::int64_t> ids(encoded->ids.begin(), encoded->ids.begin() + n);
  std::vector<std::int64_t> mask(
      encoded->attention_mask.begin(),
      encoded->attention_mask.begin() + std::min(n, encoded->attention_mask.size()));
  std::vector<std::int64_t> types(
      encoded->type_ids.begin(), encoded->type_ids.begin() + std::min(n, encoded->type_ids.size()));
  auto ids_tensor = tensor_of(ids, "input_ids");
  if (!ids_tensor) return ids_tensor.failure();
  auto mask_tensor = tensor_of(mask, "attention_mask");
  if (!mask_tensor) return mask_tensor.failure();
  auto types_tensor = tensor_of(types, "token_type_ids");
  if (!types_tensor) return types_tensor.failure();

  // Run pairs names with inputs by position, so both lists must be extended together and in the
  // same order.
  std::vector<const char*> names{"input_ids", "attention_mask"};
  std::vector<Ort::Value> inputs;
  inputs.push_back(std::move(*ids_tensor));
  inputs.push_back(std::move(*mask_tensor));
  if (runtime.takes_token_type_ids) {
    names.push_back("token_type_ids");
    inputs.push_back(std::move(*types_tensor));
  }
  const char* output = runtime.output_name.c_str();
  std::vector<Ort::Value> results;
  try {
    results = runtime.session->Run(Ort::RunOptions{nullptr}, names.data(), inputs.data(),
                                   inputs.size(), &output, 1);
  } catch (const std::exception& e) {
    return fail("Unable to run embedding model: " + what_of(e));
  }
  // Will point into results[0], which owns the floats, so `results` has to outlive the pooling.
  const float* values = nullptr;
  std::vector<std::int64_t> shape;
  std::size_t count = 0;
  try {
    // Thrown to reach the handler below, which words every extraction failure alike.
    if (results.empty()) throw Ort::Exception("no output", ORT_FAIL);
    auto info = results[0].GetTensorTypeAndShapeInfo();
    // Checked before the data is taken as floats: another element type would be read as
    // meaningless numbers.
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      throw Ort::Exception("the output is not a 32-bit float tensor", ORT_INVALID_ARGUMENT);
    }
    shape = info.GetShape();
    count = info.GetElementCount();
    values = results[0].GetTensorData<float>();
  } catch (const std::exception& e) {
    return fail("Unable to extract embedding tensor: " + what_of(e));
  }
  auto pooled = pool_embedding_output(values, count, shape, mask);
  if (!pooled) return pooled.failure();
  return normalize_embedding(std::move(*pooled));
}

// The mutex is not recursive, so a step must not call back into a method that locks the slot;
// prototypes_locked takes no lock and may be used. A failed load leaves the slot empty, and the
// next call tries again.
Outcome<Embedding> EmbeddingSlot::run(const std::filesystem::path& folder, const Clock& clock,
                                      const Step& step) {
  std::lock_guard guard(lock_);
  if (!runtime_) {
    auto loaded = load_embedding_runtime(folder, settings_);
    if (!loaded) return loaded.failure();
    runtime_.emplace(std::move(*loaded));
    ++loads_;
    runtime_->last_used = clock.now();
  }
  if (!runtime_) return fail("Embedding runtime was not initialized.");
  // Only a starting value; the step's result or the handler's error replaces it.
  Outcome<Embedding> result = fail("");
  // Nothing thrown leaves the lock's holder: it becomes this step's error.
  try {
    result = step(*runtime_);
  } catch (const std::exception& e) {
    result = fail(e.what());
  }
  // Stamped after the step, so that idle time counts from the end of the work, however long it
  // took. A step that answered with a failure counts as use too.
  runtime_->last_used = clock.now();
  return result;
}

// The difference is cut to whole seconds: 299.9 s reads as 299 and the model stays, 300 s unloads
// it. If the caller took `now` and then waited here for a running step, the last use is later than
// `now`, the difference is not positive, and the model stays as well.
bool EmbeddingSlot::unload_if_idle(std::chrono::steady_clock::time_point now) {
  std::lock_guard guard(lock_);
  if (!runtime_) return false;
  const auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - runtime_->last_used);
  if (idle < kEmbeddingIdleUnload) return false;
  runtime_.reset();
  return_freed_memory();
  return true;
}

// Waits for a running step, which thus finishes with the model it began with. The next run loads
// from the folder it is given.
void EmbeddingSlot::unload_all() {
  std::lock_guard guard(lock_);
  runtime_.reset();
  prototypes_.reset();
  return_freed_memory();
}

// Takes the lock like the rest, so it can wait for as long as an inference lasts.
bool EmbeddingSlot::loaded() {
  std::lock_guard guard(lock_);
  return runtime_.has_value();
}

int EmbeddingSlot::loads() {
  std::lock_guard guard(lock_);
  return loads_;
}

EmbeddingSlot& embedding_slot() {
  // Built on the first call, which C++ makes safe between threads; the session settings are worked
  // out then and stay for the life of the process.
  static EmbeddingSlot slot;
  return slot;
}

Outcome<Embedding> embed_text(const std::filesystem::path& folder, std::string_view text,
                              const Clock& clock) {
  // The lambda holds only a view of the text. That is enough because run calls the step before it
  // returns.
  return embedding_slot().run(
      folder, clock, [text](EmbeddingRuntime& runtime) { return embed_tokens(runtime, text); });
}

}  // namespace tarno
