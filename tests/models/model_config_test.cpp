/*
 * Runs the reader of openclaw.json and its two writers through the command table in a temporary
 * home, and checks both the JSON answer and the bytes left on disk. A test plants a file, sends a
 * payload with write_model or write_env, then reads the file back and looks for backup copies
 * beside it. Refusals are expected before the copy is made, so they show as an unchanged file with
 * no copies. The tests with very long paths reach the later failures, where the copy or the write
 * itself breaks.
 */
#include "models/model_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "models/models_home.hpp"

namespace tolvane::models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

class ModelConfigTest : public testing::ModelsHomeTest {
 protected:
  // Returns bare names, sorted; join one with openclaw_dir() before opening it. A missing folder
  // gives an empty list, not an error.
  std::vector<std::string> copies() {
    return names_in(openclaw_dir(), "openclaw.json.tolvane-backup-");
  }
  // Passes the payload on whatever its type, so null, arrays and text reach the command's own
  // checks.
  json write_model(json payload) {
    return call("write_open_claw_model_config", {{"payload", payload}});
  }
  json write_env(json payload) { return call("write_open_claw_env", {{"payload", payload}}); }
};

TEST_F(ModelConfigTest, ReaderAnswersModelAndModelsOrEmptyObjects) {
  EXPECT_EQ(call("read_open_claw_model_config"),
            json::parse(R"({"ok":true,"model":{},"models":{}})"));

  // A model stored as text is answered as {} and not as {"primary":"a/b"}, while models comes
  // through as stored.
  write_config(R"({"agents":{"defaults":{"model":"a/b","models":{"a/b":{"alias":"B"}},
    "imageGenerationModel":{"primary":"i/m"}}}})");
  EXPECT_EQ(call("read_open_claw_model_config"),
            json::parse(R"({"ok":true,"model":{},"models":{"a/b":{"alias":"B"}}})"));

  // An object model comes back whole, including members such as x that the command has no use for.
  write_config(R"({"agents":{"defaults":{"model":{"primary":"a/b","fallbacks":["c/d"],"x":1}}}})");
  EXPECT_EQ(call("read_open_claw_model_config")["model"],
            json::parse(R"({"primary":"a/b","fallbacks":["c/d"],"x":1})"));
}

// Every broken file keeps its bytes and gets no copy; each command answers its own text.
TEST_F(ModelConfigTest, BrokenFilesAreLeftAloneWithEachCommandsText) {
  // An empty file counts as broken, not as missing. The byte order mark needs a check of its own,
  // because nlohmann's parser skips it and would accept the {} behind it.
  const std::string cases[] = {"",           "{",          "\xEF\xBB\xBF{}",
                               "{\"a\":1,}", "{} // note", "{\"a\":1} x"};
  for (const std::string& text : cases) {
    write_config(text);
    EXPECT_EQ(
        call("read_open_claw_model_config"),
        json::parse(
            R"({"ok":false,"error":"openclaw.json 不是合法 JSON，请用 CLI 或编辑器修正后再试"})"))
        << text;
    // The payload itself is valid, so only the state of the file can cause this refusal.
    EXPECT_EQ(
        write_model({{"model", {{"primary", "a/b"}}}}),
        json::parse(R"({"ok":false,"error":"当前 openclaw.json 无法解析为 JSON，已中止写入"})"));
    EXPECT_EQ(write_env({{"patch", {{"K", "v"}}}}),
              json::parse(R"({"ok":false,"error":"当前 openclaw.json 无法解析为 JSON"})"));
    EXPECT_EQ(read_config(), text);
    EXPECT_EQ(copies(), std::vector<std::string>{});
  }
}

TEST_F(ModelConfigTest, InvalidUtf8FailsAsAReadError) {
  // The byte FF never occurs in UTF-8. The answer must be the read error and not the "not JSON"
  // text of the test above.
  write_config("{\"a\":\"\xFF\"}");
  for (json answer : {call("read_open_claw_model_config"), write_model(json::object()),
                      write_env({{"patch", json::object()}})}) {
    EXPECT_EQ(answer, (json{{"ok", false}, {"error", "stream did not contain valid UTF-8"}}));
  }
  EXPECT_EQ(copies(), std::vector<std::string>{});
}

TEST_F(ModelConfigTest, MissingFileIsCreatedWithoutCopyTogetherWithTheHomeFolder) {
  // With no file there is nothing to copy, so the answer is ok alone, without backupPath.
  fs::remove_all(openclaw_dir());
  EXPECT_EQ(write_model({{"model", {{"primary", "a/b"}}}}), json::parse(R"({"ok":true})"));
  // Compared as raw text to pin the two-space indent and the final newline.
  EXPECT_EQ(read_config(),
            "{\n  \"agents\": {\n    \"defaults\": {\n      \"model\": {\n        \"primary\": "
            "\"a/b\"\n      }\n    }\n  }\n}\n");
  EXPECT_EQ(copies(), std::vector<std::string>{});
  struct stat st {};
  ASSERT_EQ(::stat(config_path().c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ModelConfigTest, ModelPatchesMemberWiseAndKeepsEverythingElse) {
  // The unsorted keys and uneven spacing make this text differ from anything the writer would
  // print, so an equal copy must hold the original bytes.
  const std::string before =
      R"({"z":{"b":1,"a":"中文"},"agents":{"defaults":{"model":{"primary":"old/p","fallbacks":["f/1"],"extra":true},
      "imageGenerationModel":{"primary":"i/1"}}}})";
  write_config(before);
  json answer = write_model({{"model", {{"primary", "new/p"}}}});
  ASSERT_EQ(answer["ok"], true);
  // Must stop the test on failure, since copies()[0] below needs an element.
  ASSERT_EQ(copies().size(), 1u);
  EXPECT_EQ(answer["backupPath"], (openclaw_dir() / copies()[0]).string());
  EXPECT_EQ(read_file(openclaw_dir() / copies()[0]), before);
  // Parsed before comparing because the writer may reorder keys: b and a under z swap places here
  // without a change of meaning.
  EXPECT_EQ(json::parse(read_config()),
            json::parse(R"({"z":{"a":"中文","b":1},"agents":{"defaults":{
      "model":{"primary":"new/p","fallbacks":["f/1"],"extra":true},"imageGenerationModel":{"primary":"i/1"}}}})"));
  EXPECT_NE(read_config().find("\"中文\""), std::string::npos);

  // Null has three meanings by place: a member of model is stored as null, imageGenerationModel is
  // removed, and models becomes an empty object.
  write_model({{"model", {{"fallbacks", nullptr}}},
               {"imageGenerationModel", nullptr},
               {"models", nullptr}});
  EXPECT_EQ(
      json::parse(read_config())["agents"],
      json::parse(
          R"({"defaults":{"model":{"primary":"new/p","fallbacks":null,"extra":true},"models":{}}})"));
}

TEST_F(ModelConfigTest, ShortTextModelAndNonObjectParentsAreReplaced) {
  write_config(R"({"agents":{"defaults":{"model":"a/b"}}})");
  // The old text "a/b" is dropped, not kept as primary, so the result holds fallbacks alone.
  write_model({{"model", {{"fallbacks", json::array()}}}});
  EXPECT_EQ(json::parse(read_config())["agents"]["defaults"]["model"],
            json::parse(R"({"fallbacks":[]})"));

  for (const std::string root : {R"({"agents":5})", R"({"agents":{"defaults":"x"}})"}) {
    write_config(root);
    // Even an empty payload writes: {"agents":5} becomes {"agents":{"defaults":{}}}.
    EXPECT_EQ(write_model(json::object())["ok"], true) << root;
    EXPECT_EQ(json::parse(read_config())["agents"]["defaults"], json::object()) << root;
  }
}

// Writing into `{}` would drop what such a file holds: refused like text that is not JSON.
TEST_F(ModelConfigTest, RootsThatAreNotObjectsAreRefusedBeforeAnyCopy) {
  const json refused = {{"ok", false}, {"error", "当前 openclaw.json 不是 JSON 对象，已中止写入"}};
  // Each root parses as valid JSON, so the object check has to stop it. Copies are not cleared
  // between rounds, so one made in any round fails the test.
  for (const std::string root : {"[1,2,3]", "3", "\"text\"", "null"}) {
    write_config(root);
    EXPECT_EQ(write_model({{"model", {{"primary", "a/b"}}}}), refused) << root;
    EXPECT_EQ(write_env({{"patch", {{"K", "v"}}}}), refused) << root;
    EXPECT_EQ(read_config(), root);
    EXPECT_EQ(copies(), std::vector<std::string>{});
  }
}


// A refused payload is refused before the backup copy: refused calls leave no copies to crowd
// the real ones out.
TEST_F(ModelConfigTest, RefusedPayloadsKeepTheFileAndMakeNoCopy) {
  const std::string before = R"({"agents":{"defaults":{"models":{"a/b":{}}}}})";
  struct Case {
    json payload;
    std::string error;
  };
  // A payload that is not an object gets the general text, a models member of the wrong type gets
  // its own. Null for models is not listed because it is accepted and empties the map.
  const Case cases[] = {{nullptr, "参数无效"},
                        {json::array(), "参数无效"},
                        {"x", "参数无效"},
                        {{{"models", json::array()}}, "models 参数无效"},
                        {{{"models", "a/b"}}, "models 参数无效"}};
  write_config(before);
  for (const Case& c : cases) {
    EXPECT_EQ(write_model(c.payload), (json{{"ok", false}, {"error", c.error}}));
    EXPECT_EQ(read_config(), before);
  }
  EXPECT_EQ(copies(), std::vector<std::string>{});
}

TEST_F(ModelConfigTest, EnvironmentPatchTable) {
  // Text directly under env moves into vars and wins over the same name there, so OLD ends as
  // "flat" and not "stale"; the number NUM stays where it is. In the patch "" and null both
  // delete, which removes A and B, and " spaced " is stored untrimmed.
  write_config(R"({"env":{"OLD":"flat","NUM":3,"vars":{"OLD":"stale","A":"a","B":"b","C":"c"}}})");
  json answer = write_env({{"patch", {{"A", ""}, {"B", nullptr}, {"D", " spaced "}}}});
  EXPECT_EQ(answer["ok"], true);
  EXPECT_TRUE(answer.contains("backupPath"));
  EXPECT_EQ(json::parse(read_config())["env"],
            json::parse(R"({"NUM":3,"vars":{"OLD":"flat","C":"c","D":" spaced "}})"));
}

TEST_F(ModelConfigTest, ValuesThatAreNotTextRefuseThePatchByName) {
  const std::string before = R"({"env":{"vars":{"A":"a"}}})";
  write_config(before);
  // One bad value refuses the whole patch, so A keeps "a". The error names every bad entry in key
  // order; Z is absent from it because null is a valid deletion.
  EXPECT_EQ(write_env({{"patch",
                        {{"A", "new"},
                         {"C", 1},
                         {"E", true},
                         {"L", json::array()},
                         {"O", {{"k", "v"}}},
                         {"Z", nullptr}}}}),
            (json{{"ok", false}, {"error", "环境变量的值必须是文本或 null，未写入：C、E、L、O"}}));
  EXPECT_EQ(read_config(), before);
  EXPECT_EQ(copies(), std::vector<std::string>{});
}

// The snapshot shows the values masked; a page that sends the map back keeps what is stored.
TEST_F(ModelConfigTest, MaskedValuesSentBackKeepTheStoredOnes) {
  // A long value shows its first four characters and then ****, a short one only ****, and a blank
  // one is shown as it is.
  write_config(R"({"env":{"vars":{"OPENAI_API_KEY":"sk-live-123456","SHORT":"abc","BLANK":" "}}})");
  const json shown = call("read_open_claw_ai_snapshot")["envVars"];
  EXPECT_EQ(shown, json::parse(R"({"OPENAI_API_KEY":"sk-l****","SHORT":"****","BLANK":" "})"));

  // A value equal to the mask of the stored one means unchanged. BLANK also stays, since a single
  // space is not the empty text that deletes.
  ASSERT_EQ(write_env({{"patch", shown}})["ok"], true);
  EXPECT_EQ(json::parse(read_config())["env"]["vars"],
            json::parse(R"({"OPENAI_API_KEY":"sk-live-123456","SHORT":"abc","BLANK":" "})"));

  // "sk-l****2" is not the exact mask "sk-l****", so it is stored as a new value even though it
  // contains stars.
  ASSERT_EQ(write_env({{"patch", {{"SHORT", "xyz"}, {"OPENAI_API_KEY", "sk-l****2"}}}})["ok"],
            true);
  EXPECT_EQ(json::parse(read_config())["env"]["vars"],
            json::parse(R"({"OPENAI_API_KEY":"sk-l****2","SHORT":"xyz","BLANK":" "})"));
}

TEST_F(ModelConfigTest, EnvironmentShapesAndEmptiedObjects) {
  write_config(R"({"env":{"OLD":"x","vars":"text"}})");
  // An empty patch still moves OLD into vars, replacing the text that stood there.
  write_env({{"patch", json::object()}});
  EXPECT_EQ(json::parse(read_config()), json::parse(R"({"env":{"vars":{"OLD":"x"}}})"));

  // Deleting the last variable removes vars and then the empty env, which leaves {}.
  write_env({{"patch", {{"OLD", nullptr}}}});
  EXPECT_EQ(json::parse(read_config()), json::object());

  // Here env still holds keep, so only vars goes.
  write_config(R"({"env":{"keep":{"nested":1},"vars":{"ONLY":"1"}}})");
  write_env({{"patch", {{"ONLY", ""}}}});
  EXPECT_EQ(json::parse(read_config()), json::parse(R"({"env":{"keep":{"nested":1}}})"));
}

TEST_F(ModelConfigTest, EnvironmentPatchMustBeAnObjectBeforeAnythingIsRead) {
  // Broken on purpose: had the file been read first, the answer would be the parse error and not
  // the patch error.
  write_config("{broken");
  for (json payload : {json(nullptr), json::object(), json{{"patch", json::array()}},
                       json{{"patch", "x"}}, json{{"patch", nullptr}}}) {
    EXPECT_EQ(write_env(payload), json::parse(R"({"ok":false,"error":"patch 无效"})")) << payload;
  }
  EXPECT_EQ(copies(), std::vector<std::string>{});
}

TEST_F(ModelConfigTest, AFailedCopyAbortsWithEachWritersPrefix) {
  // The file's path fits the system's limit, its copy's longer name does not.
  const fs::path home = deep_openclaw_dir(4096 - 30);
  // The home has 4066 bytes and this path 4080. The copy's ".tolvane-backup-" alone brings it to
  // 4096, which is too long because the limit includes the closing zero byte.
  write_file(home / "openclaw.json", "{}");
  json model = write_model(json::object());
  json env = write_env({{"patch", json::object()}});
  EXPECT_EQ(model, (json{{"ok", false},
                         {"error", "备份失败，已中止写入：File name too long (os error 36)"}}));
  EXPECT_EQ(env, (json{{"ok", false}, {"error", "备份失败：File name too long (os error 36)"}}));
  EXPECT_EQ(read_file(home / "openclaw.json"), "{}");
}

TEST_F(ModelConfigTest, AFailedWriteReportsTheCopyForTheModelWriterOnly) {
  // openclaw.json links to a file whose folder has no room for the replace's temporary name.
  const fs::path target = deep_file(4096 - 8, "t.json");
  write_file(target, "{}");
  // The copy is made beside the link, where names are short, and succeeds; the write goes to the
  // link's target and fails.
  fs::create_symlink(target, config_path());

  json model = write_model(json::object());
  // Counted before write_env runs, so the name can only belong to the copy write_model made.
  ASSERT_EQ(copies().size(), 1u);
  EXPECT_EQ(model, (json{{"ok", false},
                         {"error", "File name too long (os error 36)"},
                         {"backupPath", (openclaw_dir() / copies()[0]).string()}}));
  json env = write_env({{"patch", json::object()}});
  EXPECT_EQ(env, (json{{"ok", false}, {"error", "File name too long (os error 36)"}}));
  EXPECT_EQ(read_file(target), "{}");
}

}  // namespace
}  // namespace tolvane::models
