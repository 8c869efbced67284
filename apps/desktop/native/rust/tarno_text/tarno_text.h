// C API of the tarno_text static library (Rust): tokenizer definitions and language detection.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TarnoTokenizer TarnoTokenizer;

typedef struct TarnoEncoding {
  uint32_t* ids;
  uint32_t* type_ids;
  uint32_t* attention_mask;
  size_t length;
} TarnoEncoding;

// Null on failure; `*error` (when given) then holds a message for tarno_text_free_string.
TarnoTokenizer* tarno_tokenizer_from_file(const char* path, char** error);
void tarno_tokenizer_free(TarnoTokenizer* tokenizer);
// 1 and `*out` filled (free it with tarno_encoding_free), or 0 and `*error`.
int32_t tarno_tokenizer_encode(const TarnoTokenizer* tokenizer, const char* text, size_t length,
                               TarnoEncoding* out, char** error);
void tarno_encoding_free(TarnoEncoding* encoding);
void tarno_text_free_string(char* text);

// 1 with `code` (ISO 639-3, 4 bytes with the NUL) and `*confidence`, or 0 when none is named.
int32_t tarno_detect_language(const char* text, size_t length, const char* const* allowed,
                              size_t allowed_count, char* code, double* confidence);

#ifdef __cplusplus
}
#endif
