// The library's read operations: pages, counts, the bootstrap of a window, clip detail, card
// previews and thumbnail paths. Each runs its statements on the database read worker, so it never
// waits behind the writer's transactions; only the revision is asked of the writer, after the
// rows. They block on the worker: call them from the blocking pool, never the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/outcome.h"
#include "library/library_records.h"
#include "storage/database_workers.h"

namespace tarno {

// Card previews are asked for in batches of at most this many ids; the rest are ignored.
inline constexpr std::size_t kMaxCardPreviewIds = 400;

// The writer's revision.
Outcome<std::uint64_t> read_database_revision(const DatabaseWorkers& workers);

// One keyset page, newest first by recency key, ties by id descending.
Outcome<LibraryPage> load_library_page(const DatabaseWorkers& workers, const LibraryQuery& query);

// The number of live clips.
Outcome<std::uint64_t> library_total_count(const DatabaseWorkers& workers);

// The first page for the surface ("strip" 80, "tray" 20, any other 100), the counts, the counts
// per collection and the stored settings.
Outcome<LibraryBootstrap> app_bootstrap(const DatabaseWorkers& workers, const std::string& surface);

// One clip in full, trashed, expired or concealed alike; none when no clip has the id.
Outcome<std::optional<LibraryItemDetail>> clip_detail(const DatabaseWorkers& workers,
                                                      const std::string& id);

// Card faces of the first 400 ids that name a clip neither concealed nor trashed.
Outcome<std::vector<CardPreview>> clip_card_previews(const DatabaseWorkers& workers,
                                                     std::vector<std::string> ids);

// The statement of the card faces of `count` ids, bound as $1 to $count.
std::string card_previews_statement(std::size_t count);

// The path of the blob file of the clip's "card" thumbnail (any other size: the list one); none
// when the clip has none or the stored record names no blob.
Outcome<std::optional<std::string>> thumbnail_asset(const DatabaseWorkers& workers,
                                                    const std::string& id, const std::string& size);

// The card face of a text: at most 12 lines and 1,000 bytes, cut at a whole character.
std::string card_preview_text(std::string_view text);

}  // namespace tarno
