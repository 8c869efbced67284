// Bounds how deeply a page nests before the HTML parser sees it. gumbo checks its stack of open
// elements at every tag, so a page of N unclosed tags costs it N² time; browsers stop nesting at a
// depth of their own for the same reason.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarno {

inline constexpr std::size_t kMaxHtmlNesting = 512;

// None when the page never nests deeper than `limit`. Otherwise the page with every start tag that
// would open an element deeper than `limit` left out (a space in its place), or cut before it when
// leaving it out could change what the parser makes of the rest (a raw-text element, template,
// select, frameset, svg, math). Elements that hold no others (meta, link) are never left out.
//
// The depth is counted from the tags alone and never below what the parser builds (at most twice
// that, for the table parts it adds itself): an end tag closes only the element on top, and
// markup whose reading depends on the parser's state is not guessed at.
std::optional<std::string> bound_html_nesting(std::string_view html,
                                              std::size_t limit = kMaxHtmlNesting);

}  // namespace tarno
