// Text recognition on Tesseract: the system engine over Debian's language data, the fallback
// engine over the `ocr` group's two files, the scaling and compositing rules, and the command.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "bridge_test_support.h"
#include "clipboard_test_support.h"
#include "download/model_group_users.h"
#include "download/models_folder.h"
#include "llm/llm_commands.h"
#include "support/scoped_env.h"
#include "support/test_paths.h"
#include "text_recognition/ocr_commands.h"
#include "text_recognition/recognizer.h"

namespace fs = std::filesystem;

namespace tarno {
namespace {

using testing_support::bilevel_png;
using Size = std::pair<std::uint32_t, std::uint32_t>;

// Tests text recognition at three levels: the helpers for scaling, compositing and locales,
// run_ocr with a context built by hand, and the commands through the bridge. The context decides
// the engine: language data that suits the user leads to the system engine, otherwise two model
// files are loaded into the context's OcrFallbackSlot. Most fixture tests use a slot of their own;
// those about changing the model group use the process-wide one, which is what the group's release
// empties. Tests that read words from a picture need Debian's eng and osd data and are skipped
// without it.
std::vector<std::uint8_t> fixture(const char* name) {
  std::ifstream in(fs::path(testing::test_data_dir()) / "ocr" / name, std::ios::binary);
  // A file that cannot be opened gives an empty vector, not an error at this point.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A reader over a fixed table, so locale tests neither depend on nor change the real environment.
// The copies of the reader share one map, which keeps the returned pointers valid while a copy
// lives; a missing name gives null, as getenv does.
EnvReader env_of(std::map<std::string, std::string> table) {
  auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(table));
  return [shared](const char* name) -> const char* {
    auto found = shared->find(name);
    return found == shared->end() ? nullptr : found->second.c_str();
  };
}

const fs::path kDebianData = system_tessdata_dir();

bool debian_data_missing() {
  return !fs::exists(kDebianData / "eng.traineddata") ||
         !fs::exists(kDebianData / "osd.traineddata");
}

// The fallback folder as the download leaves it: the two pinned Debian files under our names.
void install_fallback_models(const fs::path& folder) {
  // copy_file throws when its target exists, so `folder` must not already hold the models.
  fs::create_directories(folder);
  fs::copy_file(kDebianData / "osd.traineddata", folder / "text-detection.model");
  fs::copy_file(kDebianData / "eng.traineddata", folder / "text-recognition.model");
}

// gtest builds a new fixture object for each test, so slot_ starts empty every time. Contexts made
// here point at slot_ and must not outlive the test.
class TextRecognition : public ::testing::Test {
 protected:
  fs::path dir_;
  OcrFallbackSlot slot_;

  void SetUp() override {
    if (debian_data_missing()) {
      // Returns from SetUp with dir_ still empty, which is why TearDown checks it before removing
      // anything.
      GTEST_SKIP() << "Debian's tesseract-ocr-eng and tesseract-ocr-osd are not installed";
    }
    // The process id and test name keep the folders of parallel runs apart.
    dir_ = fs::temp_directory_path() /
           ("tarno-ocr-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "english-only");
    fs::create_symlink(kDebianData / "eng.traineddata", dir_ / "english-only" / "eng.traineddata");
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  fs::path fallback_folder() {
    const auto folder = dir_ / "fallback";
    install_fallback_models(folder);
    return folder;
  }

  // The "none" folder is never created, so a run that wrongly went to the fallback would fail
  // instead of passing with the other engine.
  OcrContext system_context() {
    return {system_ocr_setup(env_of({{"LANG", "en_GB.UTF-8"}}), kDebianData), dir_ / "none", &slot_,
            kOcrMaxDimension};
  }
  // A German user with English data only: the system engine has nothing for them.
  OcrContext fallback_context(fs::path folder) {
    return {system_ocr_setup(env_of({{"LANG", "de_DE.UTF-8"}}), dir_ / "english-only"),
            std::move(folder), &slot_, kOcrMaxDimension};
  }
};

TEST(OcrPicture, ScalingKeepsWithinTheMaximumAndCompositingIsOverWhite) {
  // Width, height, then the expected pair for a maximum of 10,000. The shorter side is rounded
  // down, 3 x 10,000 / 10,001 = 2.9997 giving 2, but never below 1, as 30,000 x 1 shows. Pictures
  // within the maximum keep their size.
  const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t> cases[] = {
      {20'000, 5'000, 10'000, 2'500},   {30'000, 1, 10'000, 1}, {1'920, 1'080, 1'920, 1'080},
      {10'000, 10'000, 10'000, 10'000}, {10'001, 3, 10'000, 2}, {1, 40'000, 1, 10'000},
  };
  for (const auto& [w, h, ew, eh] : cases) {
    EXPECT_EQ(ocr_scaled_size(w, h, 10'000), std::make_pair(ew, eh)) << w << "x" << h;
  }
  // Three black or coloured pixels with alpha 0, 128 and 255. The first turns white, the second
  // gives 255 - 128 = 127, the third keeps its colour.
  Image image{3, 1, {0, 0, 0, 0, /**/ 0, 0, 0, 128, /**/ 10, 20, 30, 255}};
  EXPECT_EQ(composite_over_white(image),
            (std::vector<std::uint8_t>{255, 255, 255, 127, 127, 127, 10, 20, 30}));
}

TEST(OcrLanguages, TheUsersLanguagesComeFromTheLocaleVariablesInOrder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> languages;
  };
  // LC_ALL wins over LC_MESSAGES, and that over LANG. The LANGUAGE list comes first and keeps its
  // order without repeats: "nl:en_GB:nl" with en_US gives nld and eng once each. The C locale and
  // unknown codes add nothing, and encodings and modifiers such as "@latin" are ignored.
  const Case cases[] = {
      {{}, {}},
      {{{"LANG", "C.UTF-8"}}, {}},
      {{{"LANG", "de_DE.UTF-8"}}, {"deu"}},
      {{{"LC_ALL", "fr_FR"}, {"LC_MESSAGES", "es_ES"}, {"LANG", "it_IT"}}, {"fra"}},
      {{{"LC_MESSAGES", "pt_BR.UTF-8"}, {"LANG", "it_IT"}}, {"por"}},
      {{{"LANGUAGE", "nl:en_GB:nl"}, {"LANG", "en_US.UTF-8"}}, {"nld", "eng"}},
      {{{"LANGUAGE", "zh_TW:zh_CN"}, {"LANG", "xx_YY"}}, {"chi_tra", "chi_sim"}},
      {{{"LANG", "sr_RS@latin"}}, {"srp"}},
  };
  for (const auto& c : cases) EXPECT_EQ(user_ocr_languages(env_of(c.env)), c.languages);
  EXPECT_EQ(ocr_language_tag("eng"), "en");
  EXPECT_EQ(ocr_language_tag("chi_sim"), "zh-Hans");
  // A code without a shorter tag comes back unchanged.
  EXPECT_EQ(ocr_language_tag("frk"), "frk");
}

TEST_F(TextRecognition, TheSystemEngineReadsTransparentPicturesAsIfOnWhite) {
  const auto context = system_context();
  ASSERT_EQ(context.system.languages, "eng");
  auto hello = run_ocr(fixture("hello-world.png"), context);
  ASSERT_TRUE(hello) << hello.error();
  EXPECT_EQ(*hello, "HELLO WORLD");
  auto lines = run_ocr(fixture("two-lines.png"), context);
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, "line1\nline2");
  // An empty slot shows that the system engine read both pictures.
  EXPECT_FALSE(slot_.loaded());
}

TEST_F(TextRecognition, WithoutDataForTheUsersLanguageTheFallbackReadsTheModelFiles) {
  const auto context = fallback_context(fallback_folder());
  ASSERT_EQ(context.system.languages, "");
  auto hello = run_ocr(fixture("hello-world.png"), context);
  ASSERT_TRUE(hello) << hello.error();
  EXPECT_EQ(*hello, "HELLO WORLD");
  ASSERT_TRUE(slot_.loaded());
  auto lines = run_ocr(fixture("two-lines.png"), context);
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, "line1\nline2");

  // Times are passed in, so the test need not wait five minutes. unload_if_idle answers whether an
  // engine is still loaded: 299 seconds on it is kept, 301 seconds on it is gone. `now` is taken
  // just after the last use, and the one-second margin covers that small gap.
  const auto now = std::chrono::steady_clock::now();
  EXPECT_TRUE(slot_.unload_if_idle(now + std::chrono::seconds(299), kOcrIdleUnload));
  EXPECT_FALSE(slot_.unload_if_idle(now + std::chrono::seconds(301), kOcrIdleUnload));
  EXPECT_FALSE(slot_.loaded());
}

// Both engines read the picture at the context's maximum.
TEST_F(TextRecognition, EachEngineScalesToTheContextsMaximum) {
  const std::pair<const char*, OcrContext> engines[] = {
      {"system", system_context()},
      {"fallback", fallback_context(fallback_folder())},
  };
  // Each pass works on a copy of the context, so the lower maximum and the callback, which refers
  // to this pass's read_at, end with it.
  for (auto [name, context] : engines) {
    std::vector<Size> read_at;
    context.max_dimension = 260;
    context.on_prepared = [&](std::uint32_t w, std::uint32_t h) { read_at.emplace_back(w, h); };
    auto text = run_ocr(fixture("hello-world.png"), context);
    ASSERT_TRUE(text) << name << ": " << text.error();
    EXPECT_EQ(*text, "HELLO WORLD") << name;
    // 260 is half of 520, so the height becomes 110 / 2 = 55; a single entry also shows that the
    // picture was prepared once.
    EXPECT_EQ(read_at, std::vector<Size>{Size(260, 55)}) << name;  // from 520 x 110
  }
}

// Pictures whose decoded RGBA fits in 512 MiB are decoded and scaled to the maximum; a larger one
// is refused from its header before any pixel buffer exists, so a small file cannot ask for more.
TEST_F(TextRecognition, LargePicturesAreScaledAndOversizedOnesRefusedFromTheHeader) {
  auto context = system_context();
  std::vector<Size> read_at;
  context.on_prepared = [&](std::uint32_t w, std::uint32_t h) { read_at.emplace_back(w, h); };

  // One row fewer would make 134,200,000 pixels, which is within the limit.
  const auto oversized = bilevel_png(20'000, 6'711);  // 134,220,000 pixels, 2,272 too many
  // The picture is built before the peak is reset, so its own memory does not count as growth.
  // When the reset fails, an earlier, higher peak could hide the growth, so the comparison is left
  // out.
  const bool reset = testing_support::reset_peak_rss();
  const long before = testing_support::peak_rss_kib();
  auto refused = run_ocr(oversized, context);
  const long grown = testing_support::peak_rss_kib() - before;
  EXPECT_EQ(refused ? *refused : refused.error(),
            "Unable to decode image: the image is larger than 134,217,728 pixels");
  if (reset) {
    // 16 MiB leaves room for ordinary work but is far below the 512 MiB or more that decoding
    // would take.
    EXPECT_LT(grown, 16 * 1024) << "peak grew by " << grown << " KiB";
  }
  // The callback did not run, so the refusal came before any picture was prepared.
  EXPECT_TRUE(read_at.empty());

  // The words drawn twice as large: halving the picture brings them back to the fixture's size.
  auto hello = decode_image(fixture("hello-world.png"));
  ASSERT_TRUE(hello) << hello.error();
  // 20,000 x 5,000 is 100,000,000 pixels, so it passes the limit and is then halved to 10,000 x
  // 2,500.
  auto wide = run_ocr(bilevel_png(20'000, 5'000, &*hello, 9'000, 2'000, 2), context);
  ASSERT_TRUE(wide) << wide.error();
  EXPECT_EQ(*wide, "HELLO WORLD");
  EXPECT_EQ(read_at, std::vector<Size>{Size(10'000, 2'500)});
}

TEST_F(TextRecognition, MissingOrUnreadableModelsAndNonImagesAreRefusedClearly) {
  // Never created, so neither model file can be found.
  const auto missing = dir_ / "empty";
  auto none = run_ocr(fixture("hello-world.png"), fallback_context(missing));
  EXPECT_EQ(none ? *none : none.error(), "OCR models are missing from " + missing.string() + ".");

  const auto broken = dir_ / "broken";
  fs::create_directories(broken);
  // Both files exist, so the run gets past the check for missing models and fails on loading, with
  // the detection model named first.
  std::ofstream(broken / "text-detection.model") << "not a model";
  std::ofstream(broken / "text-recognition.model") << "not a model either";
  auto bad = run_ocr(fixture("hello-world.png"), fallback_context(broken));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Unable to load OCR detection model: ")) << bad.error();
  // A failed load must not leave a half-made engine in the slot.
  EXPECT_FALSE(slot_.loaded());

  const std::vector<std::uint8_t> words = {'h', 'e', 'l', 'l', 'o'};
  auto text = run_ocr(words, system_context());
  EXPECT_EQ(text ? *text : text.error(),
            "Unable to decode image: The image format could not be determined");
}

TEST_F(TextRecognition, ChangingTheOcrGroupEmptiesTheProcessSlot) {
  bridge::CommandRegistry registry;
  register_text_recognition_commands(registry);
  auto context = fallback_context(fallback_folder());
  // release_model_group takes only a group name, so it can reach the process-wide slot but not the
  // fixture's.
  context.slot = &ocr_fallback_slot();
  auto hello = run_ocr(fixture("hello-world.png"), context);
  ASSERT_TRUE(hello) << hello.error();
  ASSERT_TRUE(ocr_fallback_slot().loaded());
  // Releasing another group must leave the loaded engine alone.
  release_model_group("embeddings");
  EXPECT_TRUE(ocr_fallback_slot().loaded());
  release_model_group("ocr");
  EXPECT_FALSE(ocr_fallback_slot().loaded());
}

class OcrCommand : public testing::BridgeFixture {
 protected:
  fs::path home_;
  // Optional, so that SetUp can set the variable once home_ is known and TearDown can restore it
  // at a chosen moment.
  std::optional<testing_support::ScopedEnv> data_home_;
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("tarno-ocr-command-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
    data_home_.emplace("XDG_DATA_HOME", home_.string());
    register_text_recognition_commands(registry);
  }
  void TearDown() override {
    // Restored before the folder goes, so XDG_DATA_HOME does not name a removed folder.
    data_home_.reset();
    fs::remove_all(home_);
    BridgeFixture::TearDown();
  }
};

TEST_F(OcrCommand, TheBodyMustBeBytesAndTheUseIsStampedBeforeTheWork) {
  auto json = call("ocr_image", JsonBody{"{}"});
  ASSERT_TRUE(json);
  EXPECT_EQ(testing::error_of(json->reply), "ocr_image takes the image as a binary body");
  // A body of the wrong kind is turned down before the use is stamped.
  EXPECT_FALSE(fs::exists(home_ / "com.tarno.desktop" / "models" / "usage" / "ocr"));

  auto words = call("ocr_image", RawBody{{'n', 'o', 'p', 'e'}});
  ASSERT_TRUE(words);
  EXPECT_EQ(testing::error_of(words->reply),
            "Unable to decode image: The image format could not be determined");
  // The four bytes are no picture, yet the stamp is there, so it was written before decoding.
  EXPECT_TRUE(fs::exists(home_ / "com.tarno.desktop" / "models" / "usage" / "ocr"));
}

// Backup, rollback and delete of the `ocr` group, through their commands, empty the process's
// fallback slot: the next recognition reads what is on disk now, not the engine of the old files.
TEST_F(OcrCommand, ChangingTheOcrGroupThroughItsCommandsEmptiesTheProcessSlot) {
  if (debian_data_missing()) {
    GTEST_SKIP() << "Debian's tesseract-ocr-eng and tesseract-ocr-osd are not installed";
  }
  register_llm_commands(registry);
  // Asked for after SetUp has set XDG_DATA_HOME, so the removals below stay inside the temporary
  // folder.
  const fs::path root = models_root_dir();
  const fs::path installed = root / "ocr" / "fallback";
  const OcrContext context{{kDebianData, ""}, installed, &ocr_fallback_slot(), kOcrMaxDimension};
  const std::string missing = "OCR models are missing from " + installed.string() + ".";
  struct Case {
    const char* command;
    bool broken_previous;  // a previous copy the engine cannot load, for the rollback to restore
    std::string after;     // what the next recognition answers, or starts with
  };
  // Backup and delete take the installed files away, so the next run finds none. Rollback puts the
  // unreadable previous copy in their place, so the next run fails to load it. An engine kept from
  // the old files would read the picture in all three cases.
  const Case cases[] = {
      {"backup_ai_model_group", false, missing},
      {"delete_ai_model_group", false, missing},
      {"rollback_ai_model_group", true, "Unable to load OCR detection model: "},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left, including any rollback copy, and makes room for
    // install_fallback_models.
    fs::remove_all(root);
    install_fallback_models(installed);
    if (c.broken_previous) {
      const auto previous = root / ".rollback" / "ocr" / "fallback";
      fs::create_directories(previous);
      std::ofstream(previous / "text-detection.model") << "not a model";
      std::ofstream(previous / "text-recognition.model") << "not a model either";
    }
    auto hello = run_ocr(fixture("hello-world.png"), context);
    ASSERT_TRUE(hello) << c.command << ": " << hello.error();
    // Without a loaded engine here, the check for an empty slot after the command would prove
    // nothing.
    ASSERT_TRUE(ocr_fallback_slot().loaded()) << c.command;

    const auto reply = reply_json(c.command, R"({"group":"ocr"})");
    EXPECT_TRUE(std::holds_alternative<JsonReply>(reply))
        << c.command << ": " << testing::error_of(reply);
    EXPECT_FALSE(ocr_fallback_slot().loaded()) << c.command;
    auto next = run_ocr(fixture("hello-world.png"), context);
    EXPECT_TRUE(!next && next.error().starts_with(c.after))
        << c.command << ": " << (next ? *next : next.error());
  }
  // The slot outlives this test, so an engine left by a failed expectation is dropped before other
  // tests run.
  ocr_fallback_slot().unload();
}

}  // namespace
}  // namespace tarno
