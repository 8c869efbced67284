// The secure-store and blob commands as the pages call them through the bridge: each is
// registered, takes its arguments and answers through its body, with the blob folder beside the
// library in the data folder.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "database_test_env.h"
#include "storage/secure_store_access.h"
#include "storage/storage_commands.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;

// Calls the commands by name and compares their replies as text. run sends JSON arguments and
// run_raw a binary body with headers; both pass the reply through shown, which yields forms such
// as ok:null, error:... or bytes:0. bytes_of unpacks a binary reply where a test needs the content
// itself. The calls within a test build on each other, since what one stores the next reads, so
// their order matters.
class StorageCommandsTest : public testing_support::CommandTest {
 protected:
  std::string run(const std::string& name, const std::string& args = "{}") {
    return shown(call_json(name, args));
  }
  std::string run_raw(const std::string& name, const std::string& body,
                      std::map<std::string, std::string> headers) {
    return shown(call(name, RawBody{std::vector<std::uint8_t>(body.begin(), body.end())},
                      std::move(headers)));
  }
  std::vector<std::uint8_t> bytes_of(const CallReply& reply) {
    const auto* bytes = std::get_if<BytesReply>(&reply);
    EXPECT_NE(bytes, nullptr) << shown(reply);
    // EXPECT_NE records a failure but does not stop the test, so a reply of another kind must
    // still give a value here: an empty vector.
    return bytes ? bytes->bytes : std::vector<std::uint8_t>{};
  }
};

TEST_F(StorageCommandsTest, SecureStoreCommandsKeepThePagesEntriesAndRefuseTheDatabaseKey) {
  // These run in order against one store. Reading an absent entry answers null, and removing it a
  // second time is still ok.
  const std::pair<std::string, std::string> calls[] = {
      {"secure_store_get", R"({"key":"tarno.identity"})"},
      {"secure_store_set", R"({"key":"tarno.identity","value":"secret"})"},
      {"secure_store_get", R"({"key":"tarno.identity"})"},
      {"secure_store_remove", R"({"key":"tarno.identity"})"},
      {"secure_store_remove", R"({"key":"tarno.identity"})"},
      {"secure_store_get", R"({"key":"tarno.identity"})"},
      {"secure_store_get", R"({"key":"tarno.databaseKey"})"},
      {"secure_store_set", R"({"key":"tarno.identity"})"},
  };
  // One answer per call, in the same order: the loop takes its length from calls and uses the same
  // index here.
  const std::string answers[] = {
      "ok:null",
      "ok:null",
      R"(ok:"secret")",
      "ok:null",
      "ok:null",
      "ok:null",
      std::string("error:") + kEntryNotForPages,
      "error:invalid args `value` for command `secure_store_set`: command secure_store_set "
      "missing required key value",
  };
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE(calls[i].first + " " + calls[i].second);
    EXPECT_EQ(run(calls[i].first, calls[i].second), answers[i]);
  }
}

TEST_F(StorageCommandsTest, BlobCommandsStoreBesideTheLibrary) {
  const std::string id(64, 'a');
  const std::string id_args = R"({"id":")" + id + R"("})";
  EXPECT_EQ(run("blob_list"), "ok:[]");
  EXPECT_FALSE(fs::exists(data_dir() / "blobs")) << "listing creates no folder";
  // The id comes from the header as it stands and becomes the file name in the blobs folder.
  EXPECT_EQ(run_raw("blob_put", "sealed bytes here", {{"tarno-blob-id", id}}), "ok:null");
  EXPECT_TRUE(fs::is_regular_file(data_dir() / "blobs" / id));
  EXPECT_EQ(run("blob_has", id_args), "ok:true");
  EXPECT_EQ(run("blob_list"), R"(ok:[")" + id + R"("])");
  const auto got = bytes_of(call_json("blob_get", id_args));
  EXPECT_EQ(std::string(got.begin(), got.end()), "sealed bytes here");
  EXPECT_EQ(run("blob_delete", id_args), "ok:null");
  EXPECT_EQ(run("blob_has", id_args), "ok:false");
  // A deleted blob is no error for blob_get, which answers zero bytes; blob_has is the call that
  // tells whether it is there.
  EXPECT_EQ(run("blob_get", id_args), "bytes:0");
  EXPECT_EQ(run("blob_has", R"({"id":"ABC"})"), "error:Not a blob id: ABC");
  EXPECT_EQ(run_raw("blob_put", "x", {}), "error:blob_put needs a tarno-blob-id header");
}

TEST_F(StorageCommandsTest, BlobSealAndBlobOpenRoundTrip) {
  const std::string key = base64_encode(std::vector<std::uint8_t>(32, 7));
  // The iv header carries a word here, not an IV. The value that blob_open needs comes back in the
  // reply and is passed on below.
  const auto sealed = call("blob_seal", RawBody{{'h', 'e', 'l', 'l', 'o'}},
                           {{"tarno-blob-key", key}, {"tarno-blob-iv", "deterministic"}});
  ASSERT_TRUE(std::holds_alternative<JsonReply>(sealed)) << shown(sealed);
  const auto reply = nlohmann::json::parse(std::get<JsonReply>(sealed).text);
  // nlohmann::json sorts object keys by name, so begin() is the lowest name and not the first in
  // the reply's text: id comes before iv.
  EXPECT_EQ(reply.begin().key(), "id");
  const std::string id = reply["id"];
  EXPECT_TRUE(fs::exists(data_dir() / "blobs" / id));

  nlohmann::json args = {{"id", id}, {"key", key}, {"iv", reply["iv"]}};
  const auto opened = bytes_of(call_json("blob_open", args.dump()));
  // The first byte tells the outcome: 1 is followed by the content, so hello comes back as six
  // bytes, while 0 stands alone when the blob does not open.
  EXPECT_EQ(opened, (std::vector<std::uint8_t>{1, 'h', 'e', 'l', 'l', 'o'}));
  // Also 32 bytes long, so it has the right length for a key and fails only because it is not the
  // one used for sealing.
  args["key"] = base64_encode(std::vector<std::uint8_t>(32, 8));
  EXPECT_EQ(bytes_of(call_json("blob_open", args.dump())), std::vector<std::uint8_t>{0});
  EXPECT_EQ(run("blob_seal"), "error:blob_seal takes a binary body");
  // A header with a byte above 0x7e counts as absent.
  EXPECT_EQ(run_raw("blob_seal", "content",
                    {{"tarno-blob-key", key + "\x80"}, {"tarno-blob-iv", "deterministic"}}),
            "error:blob key is not 32 bytes");
}

TEST_F(StorageCommandsTest, WithoutASecureStoreItsCommandsSaySo) {
  services->secure_store = nullptr;
  EXPECT_EQ(run("secure_store_get", R"({"key":"tarno.identity"})"),
            std::string("error:") + kNoSecureStore);
  // The reset needs the secure store too, so it answers with the same error instead of reporting
  // success.
  EXPECT_EQ(run("factory_reset"), std::string("error:") + kNoSecureStore);
}

}  // namespace
}  // namespace tarno
