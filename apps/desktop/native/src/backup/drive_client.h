// The cloud drive's archive transfers: a staged archive uploaded through a resumable session, and
// a file downloaded into a new staged archive. Archive bytes go between the staging folder and the
// network in 1 MiB steps and never reach the pages.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "backup/drive_records.h"
#include "core/clock.h"
#include "core/outcome.h"

namespace tarno {

inline constexpr std::string_view kUploadStalled =
    "The upload to Google Drive stopped making progress. Check your connection and try again.";
inline constexpr std::string_view kDownloadStalled =
    "The download from Google Drive stopped making progress. Check your connection and try again.";

// Where the drive is and how a transfer is bounded. A transfer that moves no bytes for
// `stall_limit` gives up; nothing else limits how long an archive takes.
struct DriveClientSettings {
  std::string api_url;  // the API's base address, without a trailing "/"
  std::string user_agent;
  // Plain http to 127.0.0.1 (test builds and the tests' fake drive); otherwise https only.
  bool allow_loopback_http = false;
  std::chrono::milliseconds stall_limit{120'000};
  std::chrono::milliseconds watchdog_poll{1'000};
};

// Uploads the staged archive `name` of `folder`: a session started with `metadata_json` as its
// body, then one PUT of the whole file from a worker thread watched for progress. Answers the last
// response's status and text; failures are the sentences of the backup area's notes.
Outcome<DriveUpload> upload_drive_archive(const std::filesystem::path& folder,
                                          const DriveClientSettings& settings,
                                          std::string_view name, std::string_view access_token,
                                          const std::string& metadata_json,
                                          std::string_view content_type, const Clock& clock);

// Downloads the file into a new staged archive of `folder`. A response outside 200..299 is
// answered with its status and text and leaves no file; so does every failure.
Outcome<DriveDownload> download_drive_archive(const std::filesystem::path& folder,
                                              const DriveClientSettings& settings,
                                              std::string_view file_id,
                                              std::string_view access_token, const Clock& clock);

// Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~") as "%XX".
std::string percent_encoded(std::string_view text);

// A session address the PUT may go to: not empty, only tabs and visible ASCII or spaces.
bool is_usable_session_address(std::string_view location);

}  // namespace tarno
