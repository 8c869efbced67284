// Link previews and text recognition, timed by hand in one alternating run beside their floors:
//  - a whole preview of the fixture site on loopback (page, icon, 1280 x 720 image), beside the
//    page fetch alone; goal p50 under 50 ms;
//  - reading a 1920 x 1080 screenshot of text with the system engine, one Tesseract thread beside
//    four, and beside decoding alone; goal under 2 s.
// Each reports min / p50 / p95 / max in milliseconds and the ratio of medians.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "clipboard/image.h"
#include "link_preview/link_preview.h"
#include "support/site_server.h"
#include "text_recognition/recognizer.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// spread_of fills this by position, so the order of the fields matters.
struct Spread {
  double min, p50, p95, max;
};

// Takes a copy, so sorting leaves the caller's samples in the order they were measured. Needs at
// least one sample.
Spread spread_of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    // Rounds to the nearest rank. For 40 samples p50 is index 20 and p95 is 37.05 + 0.5, so index
    // 37; for five samples p95 is index 4, the slowest one.
    return ms[std::min(ms.size() - 1, std::size_t(q * (ms.size() - 1) + 0.5))];
  };
  return {ms.front(), at(0.5), at(0.95), ms.back()};
}

double time_ms(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(benchmark::State& state, const char* name, const Spread& s) {
  state.counters[std::string(name) + "_min_ms"] = s.min;
  state.counters[std::string(name) + "_p50_ms"] = s.p50;
  state.counters[std::string(name) + "_p95_ms"] = s.p95;
  state.counters[std::string(name) + "_max_ms"] = s.max;
}

std::string png_picture(std::uint32_t width, std::uint32_t height) {
  // Four bytes per pixel. The cast comes first so that the product is computed in size_t and not
  // in 32 bits.
  Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    const auto p = i / 4;
    // Red rises from left to right and green from top to bottom: at width 1280, column 640 gives
    // 640 * 255 / 1280 = 127.
    image.rgba[i] = static_cast<std::uint8_t>(p % width * 255 / width);
    image.rgba[i + 1] = static_cast<std::uint8_t>(p / width * 255 / height);
    // Keeps bits 24 to 31 of the product, which jump from pixel to pixel. This noise keeps the PNG
    // from compressing to almost nothing, so fetching and decoding it cost something.
    image.rgba[i + 2] = static_cast<std::uint8_t>(p * 2654435761u >> 24);
    image.rgba[i + 3] = 255;
  }
  auto png = encode_png(image);
  return png ? std::string(png->begin(), png->end()) : std::string();
}

void BM_LinkPreviewOfTheFixtureSite(benchmark::State& state) {
  const std::string page =
      "<!doctype html><html><head><title>Fixture</title>"
      "<meta property=og:title content='The fixture site'>"
      "<meta property=og:description content='Served on loopback.'>"
      "<meta property=og:image content=/hero.png><link rel=icon href=/icon.png></head>"
      "<body>" +
      std::string(40'000, 'x') + "</body></html>";
  const std::string icon = png_picture(32, 32);
  const std::string hero = png_picture(1280, 720);
  // The handler refers to page, icon and hero, so they must be declared before the server and
  // outlive it.
  testing::SiteServer site([&](const testing::SiteRequest& r) -> testing::SiteReply {
    if (r.path == "/page") return {"200 OK", {{"Content-Type", "text/html"}}, page};
    if (r.path == "/icon.png") return {"200 OK", {{"Content-Type", "image/png"}}, icon};
    if (r.path == "/hero.png") return {"200 OK", {{"Content-Type", "image/png"}}, hero};
    return {"404 Not Found", {}, ""};
  });
  FetchGuard guard;
  // The fixture site is on loopback, so both the preview and the bare fetch need it allowed.
  guard.allow_loopback = true;
  const std::string url = site.origin() + "/page";
  const auto page_url = *parse_link_url(url);
  for (auto _ : state) {
    // The benchmark has one iteration and takes its 40 pairs here. Alternating the two
    // measurements lets a slow phase of the machine fall on both, which keeps the ratio
    // meaningful.
    std::vector<double> whole, floor;
    for (int i = 0; i < 40; ++i) {
      whole.push_back(time_ms([&] {
        auto preview = build_link_preview(url, guard);
        if (!preview || preview->image_bytes.empty()) state.SkipWithError("preview failed");
      }));
      floor.push_back(time_ms([&] { (void)guarded_get(page_url, kPageBodyLimit, guard); }));
    }
    const auto w = spread_of(whole), f = spread_of(floor);
    report(state, "preview", w);
    report(state, "page_only", f);
    state.counters["ratio_p50"] = w.p50 / f.p50;
  }
}
// One iteration, so the framework's own time covers all 40 pairs; the counters hold the results.
BENCHMARK(BM_LinkPreviewOfTheFixtureSite)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RecogniseAScreenshotOfText(benchmark::State& state) {
  // The process id keeps two runs at the same time from overwriting each other's picture.
  const fs::path shot =
      fs::temp_directory_path() / ("tarno-ocr-bench-" + std::to_string(::getpid()) + ".png");
  // A 1920 x 1080 page of ordinary prose at screen size, drawn by ImageMagick.
  std::string text;
  for (int i = 0; i < 18; ++i) {
    // The doubled backslash leaves \n as two characters, which ImageMagick turns into a line
    // break. The text stands in single quotes in the shell command, so it must not contain an
    // apostrophe.
    text += "Line " + std::to_string(i + 1) +
            ": the clipboard keeps what you copy, and a picture of text becomes searchable.\\n";
  }
  const std::string command =
      "convert -size 1920x1080 xc:white -font DejaVu-Sans -pointsize 28 "
      "-fill black -annotate +40+60 '" +
      text + "' " + shot.string() + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) {
    state.SkipWithError("ImageMagick's convert is needed to draw the screenshot");
    return;
  }
  std::ifstream in(shot, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  // The picture is already in memory, so the file can go before the timing starts.
  fs::remove(shot);
  OcrContext one{{system_tessdata_dir(), "eng"}, "", nullptr, kOcrMaxDimension, 1};
  // A copy that differs only in the thread count, so the two runs compare nothing else.
  OcrContext four = one;
  four.threads = 4;
  for (auto _ : state) {
    std::vector<double> single, decode;
    std::size_t characters = 0;
    for (int i = 0; i < 5; ++i) {
      single.push_back(time_ms([&] {
        auto text = run_ocr(bytes, one);
        if (!text)
          state.SkipWithError(text.error().c_str());
        else
          characters = text->size();
      }));
      // run_ocr gets the same encoded bytes, so decoding alone shows how much of its time is not
      // recognition.
      decode.push_back(time_ms([&] { (void)decode_image(bytes); }));
      std::fprintf(stderr, "ocr sample %d: one thread %.0f ms\n", i, single.back());
    }
    // Four spinning threads on a busy machine take minutes: one sample, last.
    const double multi = time_ms([&] { (void)run_ocr(bytes, four); });
    (void)run_ocr(std::vector<std::uint8_t>{0}, one);  // back to the application's setting
    const auto s = spread_of(single), d = spread_of(decode);
    report(state, "ocr_1thread", s);
    report(state, "decode_only", d);
    // A single sample, so it is reported without a spread.
    state.counters["ocr_4threads_once_ms"] = multi;
    state.counters["ratio_ocr_to_decode_p50"] = s.p50 / d.p50;
    // The length of the last text that was read; 0 means no single-thread sample succeeded.
    state.counters["characters"] = double(characters);
  }
}
BENCHMARK(BM_RecogniseAScreenshotOfText)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarno

// Expands to main, so it has to stand outside the namespaces.
BENCHMARK_MAIN();
