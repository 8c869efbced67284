// Sentence vectors from the embedding model, run by ONNX Runtime: one process-wide slot that loads
// the model on first use and drops it after five idle minutes.
#pragma once

#include <onnxruntime_cxx_api.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_runtime/tokenizer.h"
#include "core/clock.h"
#include "core/outcome.h"

namespace tarno {

inline constexpr std::size_t kMaxEmbeddingTokens = 512;
inline constexpr std::chrono::seconds kEmbeddingIdleUnload{300};
inline constexpr std::chrono::seconds kAiReaperPeriod{30};

using Embedding = std::vector<float>;

struct EmbeddingRuntime {
  TokenizerDefinition tokenizer;
  std::unique_ptr<Ort::Session> session;
  bool takes_token_type_ids = false;
  std::string output_name;
  std::chrono::steady_clock::time_point last_used{};
};

// How ONNX Runtime spreads one inference: over how many threads, and whether they spin while
// waiting for the next step. Zero threads is the library's own choice, one per core.
struct EmbeddingSessionSettings {
  int intra_op_threads = 0;
  bool allow_spinning = true;
};
inline constexpr EmbeddingSessionSettings kLibrarySessionSettings{};
// Half the cores, between 1 and 4, none spinning.
int embedding_threads_for(unsigned cores);
EmbeddingSessionSettings embedding_session_settings();

Outcome<EmbeddingRuntime> load_embedding_runtime(
    const std::filesystem::path& folder,
    const EmbeddingSessionSettings& settings = embedding_session_settings());
// Tokenise, infer, pool by the output's shape, normalise.
Outcome<Embedding> embed_tokens(EmbeddingRuntime& runtime, std::string_view text);
Outcome<Embedding> normalize_embedding(Embedding vector);
// Mean of the rows of a [1, n, d] output whose mask is set; the shape rules of every output.
Outcome<Embedding> pool_embedding_output(const float* values, std::size_t count,
                                         const std::vector<std::int64_t>& shape,
                                         const std::vector<std::int64_t>& attention_mask);

// The one slot of the process. Label prototypes live beside the runtime under the same lock:
// an idle unload keeps them, a model change drops both.
class EmbeddingSlot {
 public:
  using Step = std::function<Outcome<Embedding>(EmbeddingRuntime&)>;
  explicit EmbeddingSlot(EmbeddingSessionSettings settings = embedding_session_settings())
      : settings_(settings) {}
  // Loads the runtime when the slot is empty, runs `step` under the lock, stamps the last use.
  Outcome<Embedding> run(const std::filesystem::path& folder, const Clock& clock, const Step& step);
  // Empties the slot when the runtime was last used `kEmbeddingIdleUnload` or longer before
  // `now`; answers whether it did.
  bool unload_if_idle(std::chrono::steady_clock::time_point now);
  // The model's files change: runtime and prototypes both go.
  void unload_all();
  bool loaded();
  int loads();

  // Prototypes, read and written only inside a step (the lock is held).
  std::optional<std::vector<Embedding>>& prototypes_locked() { return prototypes_; }

 private:
  const EmbeddingSessionSettings settings_;
  std::mutex lock_;
  std::optional<EmbeddingRuntime> runtime_;
  std::optional<std::vector<Embedding>> prototypes_;
  int loads_ = 0;
};

EmbeddingSlot& embedding_slot();

// `embed_text`: the slot's runtime for `folder`, one text.
Outcome<Embedding> embed_text(const std::filesystem::path& folder, std::string_view text,
                              const Clock& clock);

}  // namespace tarno
