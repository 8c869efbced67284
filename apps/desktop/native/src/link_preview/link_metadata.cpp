/*
 * Turns the HTML of a page into a LinkPreview without fetching anything. The page is first passed
 * through bound_html_nesting, then parsed by gumbo, and one walk of the tree copies candidate meta
 * values, the first title and icon links into a Collected. Only after the tree is freed are the
 * winners picked from those copies, by key priority first and document order second. Texts go
 * through clean_text, while the image address is resolved against the page. The icon address is
 * left as written, for the caller to resolve.
 */
#include "link_preview/link_metadata.h"
#include "core/utf8.h"

#include <gumbo.h>

#include <algorithm>
#include <utility>

#include "link_preview/html_nesting.h"

namespace tarno {

namespace {

// Length of the white-space character at `at` (Unicode White_Space), or 0.
std::size_t space_at(std::string_view s, std::size_t at) {
  // Bytes are compared as unsigned, since a plain char may be signed and then 0xc2 would never
  // match.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(at);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && at + 1 < s.size() && (b(at + 1) == 0x85 || b(at + 1) == 0xa0)) return 2;
  if (at + 2 < s.size()) {
    const unsigned c1 = b(at + 1), c2 = b(at + 2);
    if (c == 0xe1 && c1 == 0x9a && c2 == 0x80) return 3;  // U+1680
    // The third byte of a UTF-8 sequence starts at 0x80, so the upper bound alone selects U+2000
    // to U+200A.
    if (c == 0xe2 && c1 == 0x80 && (c2 <= 0x8a || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf)) {
      return 3;  // U+2000-200A, 2028/9, 202F
    }
    if (c == 0xe2 && c1 == 0x81 && c2 == 0x9f) return 3;  // U+205F
    if (c == 0xe3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Replaced text is not scanned again: in "&amp;amp;" the first five characters become "&", the
// search resumes at "amp;", and the result is "&amp;".
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const auto found = text.find(from, at);
    if (found == std::string::npos) break;
    out.append(text, at, found - at);
    out.append(to);
    at = found + from.size();
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

// Steps by the full length of each space, so a value made only of multi-byte spaces counts as
// blank too. Empty text is blank.
bool blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto n = space_at(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Strips only the one-byte spaces. Wider Unicode spaces at the ends stay, so callers still need
// blank() to reject a value made of those.
std::string trim_ascii(std::string_view text) {
  while (!text.empty() && space_at(text, 0) == 1) text.remove_prefix(1);
  while (!text.empty() && space_at(text, text.size() - 1) == 1) text.remove_suffix(1);
  return std::string(text);
}

// The result points into the gumbo tree and dies with it, so whatever must outlive
// gumbo_destroy_output has to be copied. Null means the attribute is absent, which differs from an
// empty value.
const char* attribute(const GumboElement& element, const char* name) {
  const GumboAttribute* found = gumbo_get_attribute(&element.attributes, name);
  return found ? found->value : nullptr;
}

// Owns copies of everything taken from the tree, each list in document order. Later choices rely
// on that order to settle ties.
struct Collected {
  std::vector<std::pair<std::string, std::string>> meta;  // key, content
  std::optional<std::string> title;
  std::vector<std::pair<int, std::string>> icons;  // rank, href
};

void text_of(const GumboNode* node, std::string& out) {
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
      node->type == GUMBO_NODE_CDATA) {
    out += node->v.text.text;
  } else if (node->type == GUMBO_NODE_ELEMENT) {
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      text_of(static_cast<const GumboNode*>(children.data[i]), out);
    }
  }
}

// A lower rank is preferred, and -1 means the link is no icon. The whole rel value is compared, so
// "icon" matches but "icon mask" does not. The caller passes it in lower case.
int icon_rank(const std::string& rel) {
  if (rel == "apple-touch-icon" || rel == "apple-touch-icon-precomposed") return 0;
  if (rel == "icon") return 1;
  if (rel == "shortcut icon" || rel == "icon shortcut") return 2;
  return -1;
}

// Document order, without recursion: a page of deeply nested tags must not exhaust the stack.
void collect(const GumboNode* root, Collected& out) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const GumboElement& element = node->v.element;
    if (element.tag == GUMBO_TAG_META) {
      const char* property = attribute(element, "property");
      const char* name = attribute(element, "name");
      // A non-empty property wins over name, and an empty one counts as missing. For property=""
      // name="description" the key is "description".
      const char* key = property && *property ? property : (name && *name ? name : nullptr);
      const char* content = attribute(element, "content");
      if (key && content) out.meta.emplace_back(ascii_lower(key), content);
    } else if (element.tag == GUMBO_TAG_TITLE && !out.title) {
      std::string text;
      text_of(node, text);
      out.title = std::move(text);
    } else if (element.tag == GUMBO_TAG_LINK) {
      const char* rel = attribute(element, "rel");
      const char* href = attribute(element, "href");
      if (rel && href) {
        const int rank = icon_rank(ascii_lower(rel));
        const auto trimmed = trim_ascii(href);
        if (rank >= 0 && !blank(trimmed)) out.icons.emplace_back(rank, trimmed);
      }
    }
    // Children are pushed last to first, so the first child is on top and is visited next, before
    // its siblings. Pushing them in forward order would reverse the walk and make the last of
    // several equal keys win.
    for (unsigned i = element.children.length; i > 0; --i) {
      stack.push_back(static_cast<const GumboNode*>(element.children.data[i - 1]));
    }
  }
}

// The order of keys outranks the order in the page: a twitter:title that comes before og:title
// still loses to it. Blank values are passed over, so an empty og:title lets the next candidate
// through.
std::optional<std::string> lookup(const Collected& page, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    for (const auto& [name, value] : page.meta) {
      if (name == key && !blank(value)) return clean_text(value);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string clean_text(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto n = space_at(text, i);
    if (n > 0) {
      // A space is only noted here and written when a further character follows. That drops
      // leading spaces, because out is still empty, and trailing ones, because nothing follows: "
      // a \n b " becomes "a b".
      pending_space = !out.empty();
      i += n;
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += text[i++];
  }
  // Because "&amp;" goes first, its result can complete another entity: "&amp;lt;" turns into
  // "&lt;" here and into "<" on the next line. Spaces made from "&nbsp;" come after the
  // collapsing, so they are not merged or trimmed.
  replace_all(out, "&amp;", "&");
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&#39;", "'");
  replace_all(out, "&nbsp;", " ");
  return out;
}

LinkPreview parse_link_metadata(std::string_view html, const LinkUrl& page) {
  Collected collected;
  // gumbo keeps a copy of its stack of open elements with every parse error, by default all of
  // them: nothing here reads them, and a deep page would cost the square of its depth.
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  const std::optional<std::string> bounded = bound_html_nesting(html);
  // A view into bounded when that holds a value, else into the caller's html, so bounded must stay
  // alive until parsing and collecting are done.
  const std::string_view page_text = bounded ? std::string_view(*bounded) : html;
  GumboOutput* output = gumbo_parse_with_options(&options, page_text.data(), page_text.size());
  collect(output->root, collected);
  // Collected holds its own strings, so the tree can go before the choices below are made.
  gumbo_destroy_output(&options, output);

  LinkPreview preview;
  preview.url = page.href;
  preview.title = lookup(collected, {"og:title", "twitter:title"});
  // The title element is the last resort, and one that cleans to nothing leaves the title absent
  // instead of empty.
  if (!preview.title && collected.title) {
    auto cleaned = clean_text(*collected.title);
    if (!cleaned.empty()) preview.title = std::move(cleaned);
  }
  preview.description = lookup(collected, {"og:description", "twitter:description", "description"});
  preview.site_name = lookup(collected, {"og:site_name"});
  if (!preview.site_name) preview.site_name = page.host;
  // Only the first non-blank candidate is tried. If it does not resolve to a URL, image_url stays
  // absent and the later keys are not consulted.
  if (auto image = lookup(collected, {"og:image", "og:image:url", "twitter:image"})) {
    if (auto resolved = resolve_link_url(*image, page)) preview.image_url = resolved->href;
  }
  // The sort has to be stable so that the first link in the page wins within a rank. With ranks 1,
  // 0, 1 for links a, b, c the order becomes b, a, c, and b is taken.
  std::stable_sort(collected.icons.begin(), collected.icons.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (!collected.icons.empty()) preview.icon_href = collected.icons.front().second;
  return preview;
}

}  // namespace tarno
