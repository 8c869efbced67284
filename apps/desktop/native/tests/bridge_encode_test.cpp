// Reply encoding: key order, nulls for absent fields, integer widths, floats, stored JSON, and
// the encoder's own failure.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ai_status/ai_status.h"
#include "backup/drive_records.h"
#include "bridge/argument_records.h"
#include "bridge/encode.h"
#include "bridge/reply_records.h"
#include "library/library_records.h"
#include "os_integration/file_reveal.h"
#include "preview/code_runner.h"
#include "storage/storage_records.h"

namespace tarno::bridge {
namespace {

// Folds the success and failure cases into one string, so a test can compare either with EXPECT_EQ
// and a failed encoding prints its reason. No JSON text starts with a parenthesis, so "(failed:
// ...)" cannot pass for a real reply.
template <typename T>
std::string encoded(const T& value) {
  auto text = encode_reply(value);
  return text ? *text : "(failed: " + text.error() + ")";
}

TEST(BridgeEncode, RecordsKeepDeclarationOrderAndWriteAbsentFieldsAsNull) {
  // 18446744073709551615 is the largest 64-bit unsigned value. Going through a double or a signed
  // integer on the way to text would change its digits.
  EXPECT_EQ(encoded(ExecuteReply{3, -42, 18446744073709551615u}),
            R"({"rowsAffected":3,"lastInsertId":-42,"revision":18446744073709551615})");
  // The lowest signed 64-bit value has no positive counterpart, so code that negated it before
  // writing the digits would overflow.
  EXPECT_EQ(encoded(ExecuteReply{0, std::numeric_limits<std::int64_t>::min(), 0}),
            R"({"rowsAffected":0,"lastInsertId":-9223372036854775808,"revision":0})");
  EXPECT_EQ(encoded(ExecuteBatchReply{2, 7}), R"({"rowsAffected":2,"revision":7})");
  EXPECT_EQ(encoded(FileInspection{true, std::nullopt, true, std::nullopt}),
            R"({"exists":true,"bytes":null,"isFile":true,"extension":null})");
  // An empty string stays "" while an absent value becomes null; the page can tell "wrote nothing"
  // from "has no exit code".
  EXPECT_EQ(encoded(CodeRun{std::nullopt, "out", "", true}),
            R"({"exitCode":null,"stdout":"out","stderr":"","timedOut":true})");
  EXPECT_EQ(encoded(PowerState{false, std::nullopt, false}),
            R"({"hasBattery":false,"batteryPercent":null,"charging":false})");
  EXPECT_EQ(encoded(PowerState{true, 100u, true}),
            R"({"hasBattery":true,"batteryPercent":100,"charging":true})");
  EXPECT_EQ(encoded(DriveDownload{404, std::nullopt, std::nullopt}),
            R"({"status":404,"body":null,"archive":null})");
  // The body is a string that happens to hold JSON, so it is written quoted and not spliced in as
  // an object. The archive is a record of its own and nests.
  EXPECT_EQ(encoded(DriveDownload{200, "{}", DriveArchive{"a.tarno", 5}}),
            R"({"status":200,"body":"{}","archive":{"name":"a.tarno","size":5}})");
  EXPECT_EQ(encoded(std::vector<ModelFileCheck>{{"m/a.onnx", true, false, 12}}),
            R"([{"relativePath":"m/a.onnx","present":true,"ok":false,"bytes":12}])");
  // Two orders meet here: the record's own keys follow their declaration, while the link is an
  // nlohmann::json object, which sorts its keys. It is built with url first and written with title
  // first.
  EXPECT_EQ(encoded(CardPreview{"c", "p", nlohmann::json{{"url", "u"}, {"title", nullptr}}}),
            R"({"id":"c","preview":"p","link":{"title":null,"url":"u"}})");
  EXPECT_EQ(
      encoded(TrayUpdateState{"downloading", "1.0", "1.1", 0.5, std::nullopt}),
      R"({"status":"downloading","currentVersion":"1.0","version":"1.1","progress":0.5,"error":null})");
  HudMessage hud{
      "saved", "Clip saved", std::nullopt, "check", nlohmann::json{{"id", "x"}}, std::nullopt, 9};
  EXPECT_EQ(
      encoded(hud),
      R"({"kind":"saved","title":"Clip saved","detail":null,"icon":"check","clip":{"id":"x"},"timeoutMs":null,"seq":9})");
}

TEST(BridgeEncode, ScalarsListsAndUnits) {
  EXPECT_EQ(encoded(Done{}), "null");
  EXPECT_EQ(encoded(true), "true");
  EXPECT_EQ(encoded(std::optional<std::string>{}), "null");
  EXPECT_EQ(encoded(std::vector<std::string>{}), "[]");
  // Zero and absent must stay apart inside lists too: 0 is written as 0, not null.
  EXPECT_EQ(encoded(std::vector<std::optional<std::uint64_t>>{7, std::nullopt, 0}), "[7,null,0]");
  EXPECT_EQ(encoded(std::string("quote \" slash \\ nl \n ctl \x01 é")),
            R"("quote \" slash \\ nl \n ctl \u0001 é")");
  EXPECT_EQ(encoded(std::int32_t{-1}), "-1");
  EXPECT_EQ(encoded(std::uint16_t{65535}), "65535");
}

TEST(BridgeEncode, FloatsAreShortestAndNeverNaN) {
  // Floats must be written from their own width. 0.1f widened to double first would come out as
  // 0.10000000149011612. Whole numbers keep ".0", and 3.4028235e38 is the largest finite float.
  EXPECT_EQ(encoded(std::vector<float>{0.1f, 1.0f, -2.5f, 3.4028235e38f, 1e-7f}),
            "[0.1,1.0,-2.5,3.4028235e+38,1e-07]");
  // JSON has no spelling for NaN or infinity, so each becomes null and the list keeps its length
  // and positions.
  EXPECT_EQ(
      encoded(std::vector<float>{std::nanf(""), std::numeric_limits<float>::infinity(), 0.5f}),
      "[null,null,0.5]");
  EXPECT_EQ(encoded(std::vector<double>{0.1, 1e21, -0.0}), "[0.1,1e+21,-0.0]");
  // A float written this way reads back to the very same float.
  for (const float f : {0.1f, 0.3f, 123.456f, 1.17549435e-38f, 16777217.0f}) {
    // 16777217 is 2^24 + 1, which a float cannot hold; the literal is already rounded to 16777216
    // before it is encoded, and that rounded value is what must come back.
    const auto text = encoded(f);
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), f) << text;
  }
}

TEST(BridgeEncode, StoredJsonIsWrittenUnchanged) {
  const auto row = nlohmann::json::parse(R"({"b":1,"a":[true,null,2.5,"x"],"c":{"z":-1}})");
  // Unchanged refers to the values, not the key order: b is parsed first, but the stored object
  // sorts its keys and a is written first.
  EXPECT_EQ(encoded(row), R"({"a":[true,null,2.5,"x"],"b":1,"c":{"z":-1}})");
  EXPECT_EQ(encoded(nlohmann::json(18446744073709551615u)), "18446744073709551615");
}

// Plain text is copied in runs; every byte that needs care must be found wherever it sits in a
// run, and text around it kept as it was.
TEST(BridgeEncode, EscapesAndMultiByteCharactersAnywhereInLongText) {
  // Each pair is the raw bytes and their expected written form. 0x1f is the last control character
  // that needs an escape and the space after it the first that does not; 0x7f is also left as it
  // is.
  const std::pair<std::string, std::string> specials[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {"\x01", "\\u0001"},
      {"\x1f", "\\u001f"},
      {"\x7f", "\x7f"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {" ", " "},
  };
  for (const auto& [raw, written] : specials) {
    // The padding totals 20 bytes at every step, so the special moves from the very start (at 0)
    // to the very end (at 20) and crosses offsets 8 and 16, where a block-wise scan would change
    // blocks.
    for (std::size_t at = 0; at <= 20; ++at) {
      const std::string before(at, 'a');
      const std::string after(20 - at, 'z');
      SCOPED_TRACE(testing::Message() << "at " << at << ": " << written);
      EXPECT_EQ(encoded(before + raw + after), "\"" + before + written + after + "\"");
      // The lossy writer does not fail on a bad byte: 0xff becomes U+FFFD (ef bf bd) and the text
      // after it still follows. Placing it right behind the special checks that a complete
      // character is not swallowed with it.
      JsonWriter lossy;
      lossy.lossy_string(before + raw + "\xff" + after);
      EXPECT_EQ(lossy.take(), "\"" + before + written + "\xef\xbf\xbd" + after + "\"");
    }
  }
}

TEST(BridgeEncode, TextThatIsNotUtf8FailsWithTheEncoderReason) {
  EXPECT_EQ(encoded(std::string("ok\xff")),
            "(failed: JSON error: invalid UTF-8 byte 0xff at offset 2 of a string)");
  // 0xc3 opens a two-byte character but the string ends there. The offset counts bytes within the
  // failing string, so it is 0 although "fine" comes earlier in the list.
  EXPECT_EQ(encoded(std::vector<std::string>{"fine", "\xc3"}),
            "(failed: JSON error: invalid UTF-8 byte 0xc3 at offset 0 of a string)");
  EXPECT_EQ(encoded(std::string("\xed\xa0\x80")),  // a lone surrogate
            "(failed: JSON error: invalid UTF-8 byte 0xed at offset 0 of a string)");
  EXPECT_EQ(encoded(std::string("\xf0\x9f\x98\x80")), "\"\xf0\x9f\x98\x80\"");
}

}  // namespace
}  // namespace tarno::bridge
