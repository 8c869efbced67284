// Turns the bytes of successive tokens into text: a character cut between two tokens waits for
// the bytes that complete it, and bytes that cannot form a character become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace tarno {

class Utf8Stream {
 public:
  // The text that is complete after `bytes`; an unfinished last character is held back.
  std::string feed(std::string_view bytes);

 private:
  std::string held_;
};

}  // namespace tarno
