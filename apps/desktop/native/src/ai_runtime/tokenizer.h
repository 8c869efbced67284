// A tokenizer definition (`tokenizer.json`) read and applied by the tokenizers crate, so text is
// encoded exactly as the model was trained: normaliser, pre-tokeniser, vocabulary, template,
// and the definition's own truncation and padding.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "core/outcome.h"

struct TarnoTokenizer;

namespace tarno {

struct TokenEncoding {
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> type_ids;
  std::vector<std::int64_t> attention_mask;
};

// Safe to use from several threads at once.
class TokenizerDefinition {
 public:
  static Outcome<TokenizerDefinition> load(const std::filesystem::path& file);
  // Special tokens added as the definition's template says.
  Outcome<TokenEncoding> encode(std::string_view text) const;

 private:
  struct Release {
    void operator()(TarnoTokenizer* tokenizer) const;
  };
  explicit TokenizerDefinition(TarnoTokenizer* handle) : handle_(handle) {}
  std::unique_ptr<TarnoTokenizer, Release> handle_;
};

}  // namespace tarno
