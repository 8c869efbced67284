// The program entry: hands the arguments to the entry routine and returns its exit code.
#include <malloc.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/run.h"

int main(int argc, char** argv) {
  // glibc gives each thread that allocates under contention an arena of its own and keeps what is
  // freed there: with a dozen threads the core held twice what it used. An arena limit set in the
  // environment wins.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) ::mallopt(M_ARENA_MAX, 2);
  std::vector<std::string> args(argv, argv + argc);
  return tarno::entry_main(args);
}
