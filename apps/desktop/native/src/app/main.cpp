// The program entry: hands the arguments to the entry routine and returns its exit code.
#include <string>
#include <vector>

#include "app/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return tarno::entry_main(args);
}
