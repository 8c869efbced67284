// Hostile link pages: nesting deep enough to make the HTML parser's work grow with its square.
#include <gumbo.h>
#include <sys/resource.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link_preview/html_nesting.h"
#include "link_preview/link_metadata.h"
#include "link_preview/link_url.h"

namespace tarno {
namespace {

constexpr std::size_t kBodyLimit = 524288;  // what a link preview reads of a page

long peak_resident_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A page of `unit` repeated up to the body limit, between a head and a closing description.
std::string hostile_page(const std::string& unit) {
  std::string page = "<html><head><title>Head title</title></head><body>";
  const std::string tail = "<meta property=\"og:description\" content=\"After the depths\">";
  while (page.size() + unit.size() + tail.size() <= kBodyLimit) page += unit;
  return page + tail;
}

std::size_t tree_depth(const GumboNode* root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const GumboNode*, std::size_t>> stack{{root, 1}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      stack.emplace_back(static_cast<const GumboNode*>(children.data[i]), depth + 1);
    }
  }
  return deepest;
}

std::size_t parsed_depth(std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  const std::size_t depth = tree_depth(output->root);
  gumbo_destroy_output(&options, output);
  return depth;
}

TEST(LinkPageNesting, AHostilePageAtTheBodyLimitIsReadWithinBoundedMemory) {
  struct Case {
    const char* unit;
    bool reaches_the_end;  // ordinary tags past the bound are left out; the rest is cut
  };
  const std::vector<Case> cases = {
      {"<div>", true},       {"<div class=\"a>b\">", true}, {"<b><i>", true},
      {"<table><td>", true}, {"<span><p></span>", true},    {"<li><dd>", true},
      {"<template>", false}, {"<svg><g>", false},           {"<select><div>", false},
  };
  const LinkUrl page = *parse_link_url("https://deep.example/");
  for (const auto& c : cases) {
    const std::string html = hostile_page(c.unit);
    const long before = peak_resident_kib();
    const LinkPreview preview = parse_link_metadata(html, page);
    EXPECT_LT(peak_resident_kib() - before, 100 * 1024) << c.unit;
    EXPECT_EQ(preview.title, "Head title") << c.unit;
    if (c.reaches_the_end) {
      EXPECT_EQ(preview.description, "After the depths") << c.unit;
    } else {
      EXPECT_EQ(preview.description, std::nullopt) << c.unit;
    }
  }
}

TEST(LinkPageNesting, AnOrdinaryPageIsParsedAsWritten) {
  const std::string page =
      "<!DOCTYPE html><html><head><title>A &amp; B</title>"
      "<script>if (a < b) document.write('</div></div><div>');</script>"
      "<!-- <div><div> --><style>p > a { }</style></head><body>"
      "<ul><li>one<li>two</ul><p>text<div><p>more</div>"
      "<table><tr><td>cell<td>cell</table><svg><path d=\"M0\"/></svg>"
      "<textarea></div></textarea></body></html>";
  EXPECT_EQ(bound_html_nesting(page), std::nullopt);
}

// Random soups of the constructs whose reading depends on the parser's state: whatever the
// bounded page becomes, the parser's tree stays within twice the bound, plus html, head and body.
TEST(LinkPageNesting, TheParsersDepthStaysWithinTheBoundForRandomTagSoups) {
  const std::vector<std::string> pieces = {
      "<div>",       "</div>",       "<p>",        "</p>",       "<li>",
      "<dd>",        "<dt>",         "<ul>",       "</ul>",      "<b>",
      "</b>",        "<a href=x>",   "</a>",       "<nobr>",     "<font color=red>",
      "<table>",     "</table>",     "<tr>",       "</tr>",      "<td>",
      "</td>",       "<caption>",    "<colgroup>", "<col>",      "<select>",
      "</select>",   "<option>",     "<form>",     "</form>",    "<template>",
      "</template>", "<svg>",        "</svg>",     "<g/>",       "<foreignObject>",
      "<math>",      "<mi>",         "<script>",   "</script>",  "<!--",
      "-->",         "<!--<script>", "<style>",    "</style>",   "<title>",
      "</title>",    "<textarea>",   "<span>",     "</span>",    "<x a=\">\">",
      "<x a='",      "'>",           "\"",         "<h1>",       "</h2>",
      "<button>",    "</button>",    "<frameset>", "<noscript>", "</noscript>",
      "<![CDATA[",   "]]>",          "text",       "<br/>",      "<div/>",
      "<object>",    "</object>",    "<image>",    "<em>",       "</em>",
      "<head>",      "<body>",       "</body>",    "<html>",     "<iframe>",
      "</iframe>",   "<xmp>",        "</xmp>",     "<h3>",       "</h3>",
  };
  constexpr std::size_t kLimit = 16;
  for (unsigned seed = 1; seed <= 1000; ++seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string soup;
    for (int i = 0; i < 2000; ++i) soup += pieces[pick(random)];
    const auto bounded = bound_html_nesting(soup, kLimit);
    EXPECT_LE(parsed_depth(bounded ? *bounded : soup), 2 * kLimit + 4) << "seed " << seed;
  }
}

}  // namespace
}  // namespace tarno
