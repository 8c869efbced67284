// The nesting bound of link pages: a tokenizer that follows the HTML one for tags, comments and
// raw text, and a count of open elements that never falls below the parser's.
#include "link_preview/html_nesting.h"
#include "core/utf8.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tarno {
namespace {

constexpr auto npos = std::string_view::npos;

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool starts_with_ci(std::string_view s, std::size_t at, std::string_view word) {
  if (at > s.size() || s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii_lower(s[at + i]) != word[i]) return false;
  }
  return true;
}

// "</name" followed by white space, "/" or ">": the end tag that closes raw text.
bool closing_tag_at(std::string_view s, std::size_t at, std::string_view name) {
  const std::size_t after = at + 2 + name.size();
  return s.compare(at, 2, "</") == 0 && starts_with_ci(s, at + 2, name) && after < s.size() &&
         (is_space(s[after]) || s[after] == '/' || s[after] == '>');
}

std::size_t find_closing_tag(std::string_view s, std::size_t from, std::string_view name) {
  for (std::size_t at = s.find("</", from); at != npos; at = s.find("</", at + 1)) {
    if (closing_tag_at(s, at, name)) return at;
  }
  return npos;
}

template <std::size_t N>
bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that never hold others, and those the parser keeps one of whatever the page says.
constexpr std::array<std::string_view, 22> kNoDepth = {
    "area",   "base",  "basefont", "bgsound", "br",     "col",  "embed", "frame",
    "hr",     "image", "img",      "input",   "keygen", "link", "meta",  "param",
    "source", "track", "wbr",      "html",    "head",   "body"};
// Whose content is text to the parser.
constexpr std::array<std::string_view, 7> kRawText = {"title",  "textarea", "style",   "xmp",
                                                      "iframe", "noembed",  "noframes"};
// Leaving these out would change how the parser reads what follows them.
constexpr std::array<std::string_view, 5> kContext = {"template", "select", "frameset", "svg",
                                                      "math"};

class Bounder {
 public:
  Bounder(std::string_view html, std::size_t limit) : s_(html), limit_(limit) {}

  std::optional<std::string> run() {
    std::size_t at = 0;
    while (at < s_.size()) {
      const std::size_t lt = s_.find('<', at);
      if (lt == npos || lt + 1 >= s_.size()) break;
      const std::size_t next = exact_ ? step(lt) : cautious_step(lt);
      if (next == npos) break;
      at = next;
    }
    if (!changed_) return std::nullopt;
    if (copied_ < s_.size()) out_.append(s_, copied_);
    return std::move(out_);
  }

 private:
  // One markup construct at `lt`; where reading goes on, or npos to stop.
  std::size_t step(std::size_t lt) {
    const char c = s_[lt + 1];
    if (is_alpha(c)) return start_tag(lt);
    if (c == '/') {
      if (lt + 2 < s_.size() && is_alpha(s_[lt + 2])) return end_tag(lt);
      return after_bogus_comment(lt + 2);
    }
    if (c == '!') {
      if (s_.compare(lt, 4, "<!--") == 0) return after_comment(lt + 4);
      return after_bogus_comment(lt + 2);
    }
    if (c == '?') return after_bogus_comment(lt + 1);
    return lt + 1;
  }

  // After markup whose reading the tokens alone cannot settle: every "<" and a letter may open an
  // element, none is taken as closed, and the page is cut where that count passes the limit.
  std::size_t cautious_step(std::size_t lt) {
    if (is_alpha(s_[lt + 1])) {
      if (open_.size() >= limit_) {
        cut(lt);
        return npos;
      }
      open_.emplace_back();
    }
    return lt + 1;
  }

  void be_cautious() { exact_ = false; }

  bool open_in(std::initializer_list<std::string_view> names) const {
    return std::any_of(open_.begin(), open_.end(), [&](const std::string& open) {
      return std::find(names.begin(), names.end(), open) != names.end();
    });
  }

  struct Tag {
    std::string name;
    std::size_t end = npos;  // just after its ">"
    bool self_closing = false;
  };

  // The tokenizer's tag states, from the name to the ">" (quoted values may hold one).
  Tag read_tag(std::size_t name_at) const {
    Tag tag;
    std::size_t i = name_at;
    while (i < s_.size() && !is_space(s_[i]) && s_[i] != '/' && s_[i] != '>') {
      tag.name.push_back(ascii_lower(s_[i++]));
    }
    enum class State {
      Between,
      Name,
      AfterName,
      BeforeValue,
      Quoted,
      Unquoted,
      AfterQuoted,
      Slash
    };
    State state = State::Between;
    char quote = 0;
    for (; i < s_.size(); ++i) {
      const char c = s_[i];
      switch (state) {
        case State::Between:
          if (c == '/')
            state = State::Slash;
          else if (c == '>')
            return finish(tag, i, false);
          else if (!is_space(c))
            state = State::Name;
          break;
        case State::Name:
          if (is_space(c))
            state = State::AfterName;
          else if (c == '/')
            state = State::Slash;
          else if (c == '=')
            state = State::BeforeValue;
          else if (c == '>')
            return finish(tag, i, false);
          break;
        case State::AfterName:
          if (c == '/')
            state = State::Slash;
          else if (c == '=')
            state = State::BeforeValue;
          else if (c == '>')
            return finish(tag, i, false);
          else if (!is_space(c))
            state = State::Name;
          break;
        case State::BeforeValue:
          if (c == '"' || c == '\'') {
            quote = c;
            state = State::Quoted;
          } else if (c == '>') {
            return finish(tag, i, false);
          } else if (!is_space(c)) {
            state = State::Unquoted;
          }
          break;
        case State::Quoted:
          if (c == quote) state = State::AfterQuoted;
          break;
        case State::Unquoted:
          if (is_space(c))
            state = State::Between;
          else if (c == '>')
            return finish(tag, i, false);
          break;
        case State::AfterQuoted:
          if (c == '/')
            state = State::Slash;
          else if (c == '>')
            return finish(tag, i, false);
          else
            state = State::Between;
          if (!is_space(c) && c != '/' && c != '>') --i;  // read again between attributes
          break;
        case State::Slash:
          if (c == '>') return finish(tag, i, true);
          state = State::Between;
          --i;
          break;
      }
    }
    return tag;  // the page ends inside the tag, which the parser then drops
  }

  static Tag finish(Tag& tag, std::size_t gt, bool self_closing) {
    tag.end = gt + 1;
    tag.self_closing = self_closing;
    return std::move(tag);
  }

  std::size_t start_tag(std::size_t lt) {
    Tag tag = read_tag(lt + 1);
    if (tag.end == npos) return npos;
    if (one_of(tag.name, kNoDepth)) return tag.end;
    if (tag.name == "svg" || tag.name == "math") {
      // Foreign content reads raw text, CDATA and self-closing tags its own way.
      be_cautious();
      return cautious_step(lt);
    }
    if (tag.name == "plaintext" || tag.name == "script" || one_of(tag.name, kRawText)) {
      const std::size_t close = tag.name == "plaintext" ? npos
                                : tag.name == "script"  ? script_end(tag.end)
                                                        : find_closing_tag(s_, tag.end, tag.name);
      // Inside a select, a frameset or a template (whose column-group mode ignores them) the
      // parser may ignore these tags, and what follows them is markup to it.
      if (open_in({"select", "frameset", "template"}) &&
          s_.substr(tag.end, close == npos ? npos : close - tag.end).find('<') != npos) {
        be_cautious();
        return tag.end;
      }
      return close;  // its end tag is read next and closes nothing counted
    }
    if (open_.size() >= limit_) {
      if (one_of(tag.name, kContext)) {
        cut(lt);
        return npos;
      }
      leave_out(lt, tag.end);
      return tag.end;
    }
    open_.push_back(std::move(tag.name));
    return tag.end;
  }

  std::size_t end_tag(std::size_t lt) {
    Tag tag = read_tag(lt + 2);
    if (tag.end == npos) return npos;
    // Only the element on top: the parser may have closed the others already, or may ignore this
    // end tag because of one that it holds above them.
    if (!open_.empty() && open_.back() == tag.name) open_.pop_back();
    return tag.end;
  }

  // The comment states: "<!-->", "<!--->", then "-->" or "--!>".
  std::size_t after_comment(std::size_t from) {
    std::size_t i = from;
    if (i < s_.size() && s_[i] == '>') return i + 1;
    if (s_.compare(i, 2, "->") == 0) return i + 2;
    for (; i < s_.size(); ++i) {
      if (s_[i] != '-' || s_.compare(i, 2, "--") != 0) continue;
      std::size_t j = i + 2;
      while (j < s_.size() && s_[j] == '-') ++j;
      if (j < s_.size() && s_[j] == '>') return j + 1;
      if (s_.compare(j, 2, "!>") == 0) return j + 2;
      i = j - 1;
    }
    return npos;
  }

  std::size_t after_bogus_comment(std::size_t from) {
    const std::size_t gt = s_.find('>', from);
    return gt == npos ? npos : gt + 1;
  }

  // Where script data ends: the escaped ("<!--") and double-escaped ("<!--<script>") states keep
  // a "</script>" inside them as text.
  std::size_t script_end(std::size_t from) const {
    enum class State { Data, Escaped, Double };
    State state = State::Data;
    for (std::size_t i = from; i < s_.size(); ++i) {
      const char c = s_[i];
      if (state == State::Data) {
        if (c != '<') continue;
        if (closing_tag_at(s_, i, "script")) return i;
        if (s_.compare(i, 4, "<!--") == 0) {
          state = State::Escaped;
          ++i;  // its dashes may already end it: "<!-->"
        }
        continue;
      }
      if (s_.compare(i, 3, "-->") == 0) {
        state = State::Data;
        i += 2;
        continue;
      }
      if (c != '<') continue;
      if (state == State::Escaped) {
        if (closing_tag_at(s_, i, "script")) return i;
        if (starts_with_ci(s_, i + 1, "script") && i + 7 < s_.size() &&
            (is_space(s_[i + 7]) || s_[i + 7] == '/' || s_[i + 7] == '>')) {
          state = State::Double;
        }
      } else if (closing_tag_at(s_, i, "script")) {
        state = State::Escaped;
      }
    }
    return npos;
  }

  void leave_out(std::size_t from, std::size_t to) {
    out_.append(s_, copied_, from - copied_);
    out_.push_back(' ');
    copied_ = to;
    changed_ = true;
  }

  void cut(std::size_t at) {
    out_.append(s_, copied_, at - copied_);
    copied_ = s_.size();
    changed_ = true;
  }

  std::string_view s_;
  std::size_t limit_;
  std::vector<std::string> open_;
  bool exact_ = true;
  std::string out_;
  std::size_t copied_ = 0;
  bool changed_ = false;
};

}  // namespace

std::optional<std::string> bound_html_nesting(std::string_view html, std::size_t limit) {
  return Bounder(html, limit).run();
}

}  // namespace tarno
