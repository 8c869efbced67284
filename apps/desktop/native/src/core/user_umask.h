// The file-creation mask the user started us with. The core runs with 077 so that what it writes
// stays private; programs started for the user (a code run, an opened file) get the user's own.
#pragma once

#include <sys/types.h>

namespace tarno {

// Called once at the entry with the mask the process inherited.
void remember_user_umask(mode_t mask);
// The remembered mask, or 022 when none was.
mode_t user_umask();

}  // namespace tarno
