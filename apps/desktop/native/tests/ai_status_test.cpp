// The AI status report, the power state from the kernel's power-supply folders, and the commands
// that refuse on this platform.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "ai_status/ai_status.h"
#include "bridge_test_support.h"
#include "platform/fake/fake_power.h"
#include "platform/linux/power_supply_linux.h"
#include "support/scoped_env.h"

namespace fs = std::filesystem;

namespace tarno {
namespace {

using Supplies = std::map<std::string, std::map<std::string, std::string>>;

// Checks the power state read from a made-up power-supply tree, then the commands' replies and the
// model report. The power tests write small files, read them through SysfsPowerStatus and compare
// one line of text. The command tests register the commands on a bridge fixture with a fake power
// source and a data home of their own, and compare the JSON or error that comes back. Both
// fixtures put the process id and the test name in their folder's name, so runs side by side do
// not collide.
class PowerFixtures : public ::testing::Test {
 protected:
  fs::path root_;
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("tarno-power-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  PowerState state_of(const Supplies& supplies) {
    // Each case starts from an empty tree; a BAT0 left by the case before would change the next
    // answer.
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const auto& [name, files] : supplies) {
      fs::create_directories(root_ / name);
      // The newline matches the kernel's own files, so the reader has to cope with it after a
      // number or a word. The stream is a temporary, so the file is closed before the reader opens
      // it.
      for (const auto& [file, value] : files) std::ofstream(root_ / name / file) << value << "\n";
    }
    linux_platform::SysfsPowerStatus power(root_);
    return ai_power_state(&power);
  }
};

// Puts the three values in one string so that a failed case prints readably: a battery at 42 that
// is not charging gives "battery 42 discharging", and a missing percentage gives "null".
std::string text_of(const PowerState& s) {
  return std::string(s.has_battery ? "battery " : "no battery ") +
         (s.battery_percent ? std::to_string(*s.battery_percent) : "null") +
         (s.charging ? " charging" : " discharging");
}

TEST_F(PowerFixtures, TheKernelsSuppliesGiveBatteryPercentAndCharging) {
  const std::map<std::string, std::string> ac_off = {{"type", "Mains"}, {"online", "0"}};
  const std::map<std::string, std::string> ac_on = {{"type", "Mains"}, {"online", "1"}};
  auto battery = [](std::string capacity, std::string status) {
    return std::map<std::string, std::string>{
        {"type", "Battery"}, {"present", "1"}, {"capacity", capacity}, {"status", status}};
  };
  struct Case {
    const char* name;
    Supplies supplies;
    const char* expected;
  };
  // Two rules show here. Without a mains entry the battery's status decides, and "Full" counts as
  // charging. A battery that belongs to a device, has an unreadable capacity or is not present
  // counts as no battery at all, and the answer is then charging, even in the cases where the
  // mains supply says 0.
  const Case cases[] = {
      {"a desktop without supplies", {}, "no battery null charging"},
      {"a laptop on battery",
       {{"AC", ac_off}, {"BAT0", battery("42", "Discharging")}},
       "battery 42 discharging"},
      {"a laptop on mains",
       {{"AC", ac_on}, {"BAT0", battery("80", "Charging")}},
       "battery 80 charging"},
      {"no mains supply listed, discharging",
       {{"BAT1", battery("7", "Discharging")}},
       "battery 7 discharging"},
      {"no mains supply listed, full", {{"BAT1", battery("100", "Full")}}, "battery 100 charging"},
      {"a mouse's battery only",
       {{"hidpp_battery_0",
         {{"type", "Battery"},
          {"scope", "Device"},
          {"capacity", "30"},
          {"status", "Discharging"}}}},
       "no battery null charging"},
      {"an unreadable capacity",
       {{"AC", ac_off}, {"BAT0", battery("lots", "Discharging")}},
       "no battery null charging"},
      {"a removed battery",
       {{"AC", ac_off}, {"BAT0", {{"type", "Battery"}, {"present", "0"}, {"capacity", "50"}}}},
       "no battery null charging"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(state_of(c.supplies)), c.expected) << c.name;

  // A folder that does not exist and a null power source both answer like a desktop without
  // supplies, so callers need no special case.
  linux_platform::SysfsPowerStatus absent(root_ / "no-such-folder");
  EXPECT_EQ(text_of(ai_power_state(&absent)), "no battery null charging");
  EXPECT_EQ(text_of(ai_power_state(nullptr)), "no battery null charging");
}

// Gives the commands an XDG_DATA_HOME that starts out empty, so files in the user's own data
// folder do not decide the answers.
class AiStatusCommands : public testing::BridgeFixture {
 protected:
  fs::path home_;
  // Optional, so that TearDown can end the override at a chosen moment, before the folder it names
  // is deleted.
  std::optional<testing_support::ScopedEnv> data_home_;
  fake::FakePower power_;
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("tarno-ai-status-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    data_home_.emplace("XDG_DATA_HOME", home_.string());
    // The services hold a pointer to the member, so a test can change the reading between two
    // calls and the next call sees it.
    services.power = &power_;
    register_ai_status_commands(registry);
  }
  void TearDown() override {
    data_home_.reset();
    fs::remove_all(home_);
    BridgeFixture::TearDown();
  }
  // Folds the outcomes into one string: the JSON of a success, "error: " and the message of a
  // refusal, or "(no answer)" when the call yields nothing. A test can then compare any of them
  // with one EXPECT_EQ.
  std::string reply(const std::string& name, const std::string& args = "{}") {
    auto answer = call(name, JsonBody{args});
    return answer ? (std::holds_alternative<ErrorReply>(answer->reply)
                         ? "error: " + testing::error_of(answer->reply)
                         : testing::json_of(answer->reply))
                  : "(no answer)";
  }
};

TEST_F(AiStatusCommands, FixedAnswersAndRefusalsComeAfterTheArguments) {
  EXPECT_EQ(reply("ai_thermal_state"), "\"unknown\"");
  EXPECT_EQ(reply("apple_intelligence_status"), "\"unsupported\"");
  // The missing key is reported although the command refuses valid arguments too, which shows that
  // decoding comes before the refusal.
  EXPECT_EQ(reply("translate_text", R"({"text":"hi"})"),
            "error: invalid args `targetLanguage` for command `translate_text`: command "
            "translate_text missing required key targetLanguage");
  EXPECT_EQ(reply("translate_text", R"({"text":"hi","targetLanguage":"de"})"),
            "error: Desktop builds do not ship a translation runtime.");
  // Left open after the last key, so each call below adds its own number and the closing brace.
  const std::string transform = R"({"id":"x","system":"s","user":"u","maxOutputTokens":)";
  // A negative count fails in decoding; only the start of the message is compared, as the rest
  // describes the decoding error.
  EXPECT_TRUE(reply("apple_intelligence_transform", transform + "-1}")
                  .starts_with("error: invalid args `maxOutputTokens`"));
  EXPECT_EQ(reply("apple_intelligence_transform", transform + "64}"),
            "error: Apple Intelligence is only available on macOS.");
  EXPECT_TRUE(reply("apple_intelligence_classify").starts_with("error: invalid args `text`"));
  EXPECT_EQ(reply("apple_intelligence_classify", R"({"text":"t"})"),
            "error: Apple Intelligence is unsupported on this platform.");
}

TEST_F(AiStatusCommands, PowerStateComesFromThePlatform) {
  // No reading has been set on the fake yet, and the answer equals that of a desktop without
  // supplies.
  EXPECT_EQ(reply("ai_power_state"),
            R"({"hasBattery":false,"batteryPercent":null,"charging":true})");
  power_.reading = PowerReading{true, 42, false};
  EXPECT_EQ(reply("ai_power_state"), R"({"hasBattery":true,"batteryPercent":42,"charging":false})");
}

TEST_F(AiStatusCommands, TheReportNamesTheEngineInUseAndReadsNoStampsAsNull) {
  const auto embedding = home_ / "embedding";
  const auto fallback = home_ / "fallback";
  const auto tessdata = home_ / "tessdata";
  fs::create_directories(embedding);
  fs::create_directories(fallback);
  fs::create_directories(tessdata);
  std::ofstream(tessdata / "eng.traineddata") << "x";
  std::ofstream(tessdata / "deu.traineddata") << "x";
  // Tesseract's orientation and script data, not a language: it must not appear in the language
  // list below.
  std::ofstream(tessdata / "osd.traineddata") << "x";
  // One of the two files the fallback needs; the other is written later to show the change.
  std::ofstream(fallback / "text-detection.model") << "x";

  OcrContext system{{tessdata, "eng"}, fallback, nullptr, kOcrMaxDimension};
  auto info = ai_model_info(embedding, system);
  EXPECT_FALSE(info.embeddings);
  EXPECT_FALSE(info.classification);
  EXPECT_TRUE(info.ocr);
  EXPECT_EQ(info.ocr_model, "system-tesseract");
  EXPECT_EQ(info.ocr_runtime, "system");
  EXPECT_EQ(info.ocr_license, "Apache-2.0");
  // The list comes from the data files present, not from the "eng" in the context, so German is in
  // it. The codes are cut to two letters here, while the fallback reports "eng".
  EXPECT_EQ(info.ocr_languages, (std::vector<std::string>{"de", "en"}));
  EXPECT_EQ(info.embedding_last_use, std::nullopt);
  EXPECT_EQ(info.ocr_last_use, std::nullopt);

  // No data for the user's languages and only the detection file: the fallback, not usable yet.
  OcrContext none{{tessdata, ""}, fallback, nullptr, kOcrMaxDimension};
  info = ai_model_info(embedding, none);
  EXPECT_FALSE(info.ocr);
  EXPECT_EQ(info.ocr_model, "fallback-text-detection-recognition");
  EXPECT_EQ(info.ocr_runtime, "fallback-engine");
  EXPECT_EQ(info.ocr_languages, (std::vector<std::string>{"eng"}));
  std::ofstream(fallback / "text-recognition.model") << "x";
  std::ofstream(embedding / "model_quantized.onnx") << "x";
  // The same context gives a different answer once the files exist, so the report looks at the
  // disk on each call. The one embedding model file turns on both embeddings and classification.
  info = ai_model_info(embedding, none);
  EXPECT_TRUE(info.ocr);
  EXPECT_TRUE(info.embeddings);
  EXPECT_TRUE(info.classification);

  // The command finds its folders itself: it still says embeddings false although the model file
  // now lies in the test's embedding folder. The expected prefix stops before the ocr value, which
  // is left open, and the check after it picks up at ocrLastUse.
  const auto json = reply("ai_model_info");
  EXPECT_TRUE(json.starts_with(
      R"({"embeddingModel":"sentence-transformers/all-MiniLM-L6-v2","embeddingDimensions":384,)"
      R"("embeddingVersion":"751bff37182d3f1213fa05d7196b954e230abad9","embeddingLicense":)"
      R"("Apache-2.0","embeddingLanguages":["en"],"embeddingLastUse":null,"provider":)"
      R"("onnxruntime","embeddings":false,"classification":false,"ocr":)"))
      << json;
  EXPECT_NE(json.find(R"("ocrLastUse":null,"translation":false,"translationModel":)"
                      R"("mlkit-runtime-managed-mobile/none-desktop"})"),
            std::string::npos)
      << json;
}

}  // namespace
}  // namespace tarno
