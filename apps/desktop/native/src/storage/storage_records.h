// The argument and reply records of the storage commands, with how each is decoded or written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/decode.h"
#include "bridge/encode.h"

namespace tarno {

// One SQL statement with its parameters, bound in order to $1, $2, ...
struct DatabaseStatement {
  std::string sql;
  std::vector<nlohmann::json> params;
};

// database_execute
struct ExecuteReply {
  std::uint64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
  std::uint64_t revision = 0;
};

// database_execute_batch
struct ExecuteBatchReply {
  std::uint64_t rows_affected = 0;
  std::uint64_t revision = 0;
};

// database_rebuild_full_text
struct FullTextRebuild {
  // The pages' clock as an ISO text ("2026-01-02T03:04:05.678Z"): a clip expiring at or before
  // it gets no row.
  std::string now;
  // False while the full-text switch is off: every body is empty.
  bool with_body = true;
};

struct FullTextRebuildReply {
  std::uint64_t rows = 0;
  // Live clips whose rows the pages write themselves.
  std::vector<std::string> left_to_pages;
};

// blob_seal
struct SealedBlob {
  std::string id;
  std::string iv;
};

inline void encode_fields(bridge::ObjectWriter& out, const ExecuteReply& r) {
  out.field("rowsAffected", r.rows_affected)
      .field("lastInsertId", r.last_insert_id)
      .field("revision", r.revision);
}
inline void encode_fields(bridge::ObjectWriter& out, const ExecuteBatchReply& r) {
  out.field("rowsAffected", r.rows_affected).field("revision", r.revision);
}
inline void encode_fields(bridge::ObjectWriter& out, const FullTextRebuildReply& r) {
  out.field("rows", r.rows).field("leftToPages", r.left_to_pages);
}
inline void encode_fields(bridge::ObjectWriter& out, const SealedBlob& r) {
  out.field("id", r.id).field("iv", r.iv);
}

}  // namespace tarno

namespace tarno::bridge {

template <>
struct RecordShape<DatabaseStatement> {
  static constexpr std::string_view name = "DatabaseStatement";
  static constexpr auto fields = std::make_tuple(required("sql", &DatabaseStatement::sql),
                                                 required("params", &DatabaseStatement::params));
};

}  // namespace tarno::bridge
