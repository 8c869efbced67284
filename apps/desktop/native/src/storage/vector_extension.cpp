// sqlite-vec, compiled into our SQLCipher build, registered before any connection opens.
#include "storage/vector_extension.h"

#include <sqlite-vec.h>
#include <sqlite3.h>

namespace tarno {

void register_vector_extension() {
  (void)sqlite3_auto_extension(reinterpret_cast<void (*)()>(sqlite3_vec_init));
}

}  // namespace tarno
