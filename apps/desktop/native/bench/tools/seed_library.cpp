// Fills the library of the home in HOME with N clips, through the same encrypted database and
// key store the application opens, for the memory benchmark's large-library phase.
//
//     seed_library N
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/secure_store_linux.h"
#include "storage/database_workers.h"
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
  // Texts of a few hundred characters each, a day apart, as a long-used library holds.
  const std::string sql =
      "INSERT INTO clips (id, type, content, preview, title, meta, created_at, updated_at, hash, "
      "fields_clock) WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "SELECT printf('seed-%06d', i), 'text', printf('Clip %d: %s', i, hex(randomblob(120))), "
      "printf('Clip %d', i), '', '{}', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('-%d hours', "
      "i)), strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('-%d hours', i)), hex(randomblob(32)), "
      "'{}' FROM n";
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
  std::printf("seeded %llu clips\n", seeded);
  return 0;
}
