// The one way a model file reaches the disk: into "<target>.part", resumed with a range request,
// hashed with SHA-256 while it is written, and renamed onto the target only when the digest
// matches. Blocking; each call touches only its own target and partial file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/outcome.h"

namespace tarno {

inline constexpr std::uint64_t kProgressStep = 4'194'304;
inline constexpr std::size_t kReadBuffer = 65'536;

struct DownloadReport {
  bool verifying = false;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
};
using DownloadSink = std::function<void(const DownloadReport&)>;

// The client's patience: a connection must stand within `connect_seconds`, and the transfer fails
// only after `stall_seconds` without a single byte. There is no limit on the whole transfer, so a
// slow but living download of a large model is never cut.
struct DownloadLimits {
  long connect_seconds = 30;
  long stall_seconds = 30;
};

struct DownloadRequest {
  std::string url;
  std::filesystem::path target;
  std::string expected_sha256;
  std::uint64_t expected_bytes = 0;
  DownloadLimits limits;
  // Read before every read of the body; when raised the download stops and reports cancelled.
  const std::atomic<bool>* cancel = nullptr;
};

enum class DownloadEnd { Installed, Cancelled };

Outcome<DownloadEnd> download_verified_file(const DownloadRequest& request,
                                            const DownloadSink& sink);

// Lower-case hex, two digits per byte.
std::string hex_encode(const unsigned char* bytes, std::size_t size);
// Trimmed at both ends, ASCII case ignored, equal length.
bool digest_matches(std::string_view actual_hex, std::string_view expected);
// The file's SHA-256 as hex, read in 64 KiB pieces; "Unable to read <path>: <reason>" on failure.
Outcome<std::string> sha256_file_hex(const std::filesystem::path& path);

struct ModelFileStatus {
  std::string relative_path;
  bool present = false;
  bool ok = false;
  std::uint64_t bytes = 0;
};

ModelFileStatus file_matches_sha256(const std::filesystem::path& folder,
                                    const std::string& relative_path,
                                    std::string_view expected_sha256);

// The base address downloads are resolved against: TARNO_MODEL_SOURCE when set and not empty,
// else the build's setting (empty unless the build names one).
std::string model_source_base();
inline constexpr const char* kNoModelSource = "No model download source is set for this build.";
// The host (and port) of the model source, for naming it to people: no scheme, path or user
// name and password. Nothing when the build has no source the client can fetch from.
std::optional<std::string> model_source_host(std::string_view base);
// An address with a scheme stays as it is; a path is joined to `base`; with no base it fails.
Outcome<std::string> resolve_model_url(std::string_view url, std::string_view base);

// "404 Not Found", or "<code> <unknown status code>".
std::string http_status_text(long code);

}  // namespace tarno
