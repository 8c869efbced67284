// Fills the library of the home in HOME with N clips, through the same encrypted database and
// key store the application opens, for the memory benchmark's large-library phase.
//
//     seed_library N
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
      "fields_clock) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "SELECT printf('seed-%06d', i), 'text', printf('Clip %d: %s', i, hex(randomblob(120))), "
      "printf('Clip %d', i), '', '{}', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('-%d hours', "
      "i)), strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('-%d hours', i)), hex(randomblob(32)), "
      "'{}' FROM n";
  const auto done = request_execute(writer, sql, {count});
  if (!done) {
    std::fprintf(stderr, "seed_library: %s\n", done.error().c_str());
    return 1;
  }
  std::printf("seeded %llu clips\n", static_cast<unsigned long long>(done.value().rows_affected));
  return 0;
}
