// The mutation batch as one UPDATE on the writer.
#include "library/library_mutations.h"

#include "library/library_reads.h"
#include "library/library_sql.h"

namespace tarno {

Outcome<MutationResult> mutate_clips(const DatabaseWorkers& workers, const MutationBatch& batch) {
  // `updated_at` is written in the clips' own ISO form, so text comparisons of it with the times
  // the pages write stay in order.
  const std::string stamp = std::string(",updated_at=") + kNowIso;
  Json first;
  std::string assignment;
  const std::vector<std::string>* ids = nullptr;
  if (const auto* pin = std::get_if<SetPinned>(&batch.change)) {
    first = pin->pinned ? 1 : 0;
    assignment = "pinned=$1" + stamp;
    ids = &pin->ids;
  } else if (const auto* trash = std::get_if<MoveToTrash>(&batch.change)) {
    first = trash->deleted_at;
    assignment = "deleted_at=$1" + stamp;
    ids = &trash->ids;
  } else {
    first = nullptr;
    assignment = "deleted_at=$1" + stamp;
    ids = &std::get<RestoreClips>(batch.change).ids;
  }

  MutationResult result;
  if (!ids->empty()) {
    // The ids travel as one JSON text, so a batch of any size is one statement (bound variables
    // are limited to 32,766).
    auto changed = request_execute_rows(
        write_worker_sender(workers),
        "UPDATE clips SET " + assignment + " WHERE id IN (SELECT value FROM json_each($2))",
        {std::move(first), Json(*ids).dump(-1, ' ', false, Json::error_handler_t::replace)});
    if (!changed) return changed.failure();
    result.changed = *changed;
  }
  auto revision = read_database_revision(workers);
  if (!revision) return revision.failure();
  result.revision = *revision;
  return result;
}

}  // namespace tarno
