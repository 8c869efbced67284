// Fills the library of the home in HOME with N clips, through the same encrypted database and
// key store the application opens, for the memory benchmark's large-library phase. The library is
// left as a long-used one stands: every clip inside the default history retention, with its
// full-text row, so the application's start finds nothing to prune or index again.
//
//     seed_library N
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/linux/secure_store_linux.h"
#include "storage/database_workers.h"
#include "storage/full_text_rebuild.h"
#include "storage/paths.h"
#include "storage/vector_extension.h"

int main(int argc, char** argv) {
  using namespace tarno;
  const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
  register_vector_extension();
  if (auto path = resolve_database_path(); !path) {
    std::fprintf(stderr, "seed_library: %s\n", path.error().c_str());
    return 1;
  }
  auto workers = start_database_workers(linux_platform::make_secure_store());
  if (!workers) {
    std::fprintf(stderr, "seed_library: %s\n", workers.error().c_str());
    return 1;
  }
  const RequestSender writer = write_worker_sender(*workers.value());
  if (const Status opened = request_open(writer); !opened) {
    std::fprintf(stderr, "seed_library: %s\n", opened.error().c_str());
    return 1;
  }
  // Texts of a few hundred characters each, a minute apart: 100,000 clips span 70 days, inside
  // the 90 days the history keeps by default (older ones are pruned at the next start).
  const std::string sql =
      "INSERT INTO clips (id, type, content, preview, title, meta, created_at, updated_at, hash, "
      "fields_clock) WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "SELECT printf('seed-%06d', i), 'text', printf('Clip %d: %s', i, hex(randomblob(120))), "
      "printf('Clip %d', i), '', '{}', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('-%d minutes', "
      "i)), strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('-%d minutes', i)), hex(randomblob(32)), "
      "printf('{\"counter\":%d,\"deviceId\":\"seed\"}', i) FROM n";
  // In parts: one statement of 100,000 rows outlasts the writer's limit on a busy machine.
  unsigned long long seeded = 0;
  for (long first = 1; first <= count; first += 10000) {
    const long last = std::min(count, first + 9999);
    const auto done = request_execute(writer, sql, {first, last});
    if (!done) {
      std::fprintf(stderr, "seed_library: %s\n", done.error().c_str());
      return 1;
    }
    seeded += done.value().rows_affected;
  }
  // The full-text rows the pages would have written as each clip came, and the format record
  // they look for at start (the pages' FULL_TEXT_FORMAT_KEY and its version): without them the
  // first start rebuilds the index of the whole library.
  char now[32];
  const std::time_t seconds = std::time(nullptr);
  std::tm utc{};
  std::strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%S.000Z", gmtime_r(&seconds, &utc));
  const auto indexed = rebuild_full_text(writer, {now, true});
  if (!indexed) {
    std::fprintf(stderr, "seed_library: %s\n", indexed.error().c_str());
    return 1;
  }
  // The settings record with the one-time repairs of older libraries marked done, as the first
  // start of this version leaves it: without it every start of the benchmark walks the whole
  // library through each of them.
  const auto format = request_execute(
      writer,
      "INSERT INTO kv (key, value) VALUES ('enrichedSearchIndex', '{\"version\":3}'), "
      "('settings', '{\"lowPowerDefaultsRestored\":true,\"codeTypesRechecked\":true,"
      "\"lostContentRestored\":true,\"lostBodiesRefetched\":true,\"provenBodiesResent\":true}')",
      {});
  if (!format) {
    std::fprintf(stderr, "seed_library: %s\n", format.error().c_str());
    return 1;
  }
  std::printf("seeded %llu clips, %llu full-text rows\n", seeded,
              static_cast<unsigned long long>(indexed.value().rows));
  return 0;
}
