// The replies of the cloud drive's transfer commands, each with its keys in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bridge/encode.h"

namespace tarno {

// drive_upload_archive: the last response's status and its text ("" when it could not be read).
struct DriveUpload {
  std::uint16_t status = 0;
  std::string body;
};
inline void encode_fields(bridge::ObjectWriter& out, const DriveUpload& r) {
  out.field("status", r.status).field("body", r.body);
}

// drive_download_archive: the staged archive on success, the response text otherwise.
struct DriveArchive {
  std::string name;
  std::uint64_t size = 0;
};
inline void encode_fields(bridge::ObjectWriter& out, const DriveArchive& r) {
  out.field("name", r.name).field("size", r.size);
}
struct DriveDownload {
  std::uint16_t status = 0;
  std::optional<std::string> body;
  std::optional<DriveArchive> archive;
};
inline void encode_fields(bridge::ObjectWriter& out, const DriveDownload& r) {
  out.field("status", r.status).field("body", r.body).field("archive", r.archive);
}

}  // namespace tarno
