/*
 * Puts the crate's C handles and buffers under C++ ownership: a loaded handle lives in a
 * unique_ptr that frees it, and an encoding is copied into vectors.
 */
#include "ai_runtime/tokenizer.h"

#include <tarno_text.h>

#include <string>

namespace tarno {
namespace {

// The crate's message, freed here.
std::string take_message(char* message) {
  // The copy has to come before the free; a null message reads as "unknown error".
  std::string text = message != nullptr ? message : "unknown error";
  tarno_text_free_string(message);
  return text;
}

std::vector<std::int64_t> widened(const std::uint32_t* values, std::size_t length) {
  // Two pointers in braces select the iterator-range constructor, which converts each element to
  // 64 bits.
  return {values, values + length};
}

}  // namespace

void TokenizerDefinition::Release::operator()(TarnoTokenizer* tokenizer) const {
  tarno_tokenizer_free(tokenizer);
}

Outcome<TokenizerDefinition> TokenizerDefinition::load(const std::filesystem::path& file) {
  char* message = nullptr;
  TarnoTokenizer* handle = tarno_tokenizer_from_file(file.c_str(), &message);
  if (handle == nullptr) return fail(take_message(message));
  return TokenizerDefinition(handle);
}

Outcome<TokenEncoding> TokenizerDefinition::encode(std::string_view text) const {
  TarnoEncoding raw{};
  char* message = nullptr;
  if (tarno_tokenizer_encode(handle_.get(), text.data(), text.size(), &raw, &message) == 0) {
    return fail(take_message(message));
  }
  // Copies all three arrays while `raw` still owns them.
  TokenEncoding out{widened(raw.ids, raw.length), widened(raw.type_ids, raw.length),
                    widened(raw.attention_mask, raw.length)};
  tarno_encoding_free(&raw);
  return out;
}

}  // namespace tarno
