// Bare column changes of many clips in one write: pin or unpin, move to the trash, restore. They
// go through the writer's queue like every other write and send no change event.
#pragma once

#include "core/outcome.h"
#include "library/library_records.h"
#include "storage/database_workers.h"

namespace tarno {

// The rows the one statement changed and the writer's revision read after it. An empty id list
// runs no statement.
Outcome<MutationResult> mutate_clips(const DatabaseWorkers& workers, const MutationBatch& batch);

}  // namespace tarno
