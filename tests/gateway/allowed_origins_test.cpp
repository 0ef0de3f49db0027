/*
 * Tests the merge that adds the desktop app's origins to gateway.controlUi.allowedOrigins in
 * openclaw.json. Most tests write a config, run the merge, then compare the file, the backup
 * copies beside it, the returned result and sometimes the launch log. They cover both sides of one
 * rule: a change is preceded by a copy of the old bytes, while a merge with nothing to add, or one
 * that fails, leaves file and folder as they were. The last test runs merges against other writers
 * to show that the shared lock keeps each update.
 */
#include "gateway/allowed_origins.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.hpp"
#include "gateway/gateway_json.hpp"
#include "support/gateway_fork.hpp"
#include "support/gateway_home.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class AllowedOriginsTest : public tolvane::testing::GatewayHomeTest {
 protected:
  // Reads the file again on each call, so it shows the state after the latest write.
  json config() { return json::parse(read_config()); }
  // The document is const, so indexing does not create missing members: all three levels have to
  // be there already.
  json origins_in(const json& doc) { return doc["gateway"]["controlUi"]["allowedOrigins"]; }

  // Runs the merge and expects it to leave the file and the folder as they were.
  void expect_untouched(const std::string& before) {
    EXPECT_EQ(read_config(), before);
    EXPECT_EQ(other_files(), std::vector<std::string>{});
  }
};

// The list as it should look when it holds nothing but desktop origins, in the order they are
// added.
json all_origins() {
  json list = json::array();
  for (const auto& origin : desktop_origins()) list.push_back(origin);
  return list;
}

TEST(DesktopOrigins, EmbeddedFormsThenLoopbackThenDevServerInDevBuildsOnly) {
  std::vector<std::string> expected = {"https://tolvane.localhost", "http://tolvane.localhost",
                                       "http://127.0.0.1:34127"};
  if (config::kDevBuild) expected.emplace_back("http://localhost:5173");
  EXPECT_EQ(desktop_origins(), expected);
}

TEST(EnsureObjectMember, AddsOrReplacesWhatIsNotAnObject) {
  json doc = {{"keep", {{"a", 1}}}, {"text", "x"}, {"null", nullptr}};
  // A member that is already an object is handed back with its content. The call for "text" swaps
  // the string for an empty object first, and because it returns a reference into the document,
  // the assignment of "b" shows up in the final comparison.
  EXPECT_EQ(ensure_object_member(doc, "keep"), (json{{"a", 1}}));
  ensure_object_member(doc, "text")["b"] = 2;
  ensure_object_member(doc, "null");
  ensure_object_member(doc, "new");
  EXPECT_EQ(doc, (json{{"keep", {{"a", 1}}},
                       {"text", {{"b", 2}}},
                       {"null", json::object()},
                       {"new", json::object()}}));
}

TEST_F(AllowedOriginsTest, MissingFileIsNotCreated) {
  // A missing config is a success with nothing added, so the log line is the one sign that the
  // merge was skipped.
  fs::remove(config_path());
  auto merged = merge_allowed_origins();
  ASSERT_TRUE(merged.ok()) << merged.message();
  EXPECT_TRUE(merged->added.empty());
  EXPECT_FALSE(merged->written);
  EXPECT_FALSE(fs::exists(config_path()));
  EXPECT_NE(launch_log().find("openclaw: 未找到 openclaw.json，跳过 controlUi.allowedOrigins 合并"),
            std::string::npos);
}

TEST_F(AllowedOriginsTest, AddsTheOriginsAfterABackupAndWritesSortedWithoutLineEnd) {
  // The keys stand in reverse order and the text is Chinese, so the expected output also shows
  // that keys get sorted and that the characters are not turned into escapes.
  const std::string before = R"({"z": "中文", "gateway": {"port": 18789}})";
  write_config(before);
  ASSERT_EQ(::chmod(config_path().c_str(), 0600), 0);

  auto merged = merge_allowed_origins();
  ASSERT_TRUE(merged.ok()) << merged.message();
  EXPECT_TRUE(merged->written);
  EXPECT_EQ(merged->added, desktop_origins());

  std::string lines;
  // Builds the lines from the current list, since a development build has one origin more. The
  // separator goes in front of each line but the first, which leaves no trailing comma.
  for (const auto& origin : desktop_origins()) {
    lines += std::string(lines.empty() ? "" : ",\n") + "        \"" + origin + "\"";
  }
  EXPECT_EQ(read_config(),
            "{\n"
            "  \"gateway\": {\n"
            "    \"controlUi\": {\n"
            "      \"allowedOrigins\": [\n" +
                lines +
                "\n"
                "      ]\n"
                "    },\n"
                "    \"port\": 18789\n"
                "  },\n"
                "  \"z\": \"中文\"\n"
                "}");
  struct stat st {};
  ASSERT_EQ(::stat(config_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto copies = other_files();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(copies[0].starts_with("openclaw.json.tolvane-backup-")) << copies[0];
  // The copy has the bytes from before the merge, not a reformatted version of them.
  EXPECT_EQ(tolvane::testing::read_file(openclaw_dir() / copies[0]), before);

  std::string joined;
  for (const auto& origin : desktop_origins()) joined += (joined.empty() ? "" : ", ") + origin;
  const std::string log = launch_log();
  EXPECT_NE(log.find("openclaw: 已备份至 " + (openclaw_dir() / copies[0]).string() +
                     "，写入 allowedOrigins 增补"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("openclaw: 已合并 controlUi.allowedOrigins: " + joined), std::string::npos)
      << log;
}

struct ShapeCase {
  const char* name;
  const char* config;
  json kept;               // what stays at the head of the list
  const char* counted_as;  // the desktop origin an element already stands for, if any
};

TEST_F(AllowedOriginsTest, KeepsWhatIsThereAndReplacesWhatIsNotAList) {
  const std::vector<ShapeCase> cases = {
      {"capitals and a blank",
       R"({"gateway": {"controlUi": {"allowedOrigins": ["HTTP://127.0.0.1:34127 "]}}})",
       {"HTTP://127.0.0.1:34127 "},
       "http://127.0.0.1:34127"},
      {"other elements",
       R"({"gateway": {"controlUi": {"allowedOrigins": [1, "x", null]}}})",
       {1, "x", nullptr},
       nullptr},
      {"list is a text",
       R"({"gateway": {"controlUi": {"allowedOrigins": "https://tolvane.localhost"}}})",
       json::array(), nullptr},
      {"controlUi not an object", R"({"gateway": {"controlUi": 5}})", json::array(), nullptr},
      {"gateway not an object", R"({"gateway": "x"})", json::array(), nullptr},
      {"no gateway", R"({})", json::array(), nullptr},
  };
  for (const auto& c : cases) {
    write_config(c.config);
    // Clears the copies of the case before, so the single copy expected below belongs to this one.
    for (const auto& name : other_files()) fs::remove(openclaw_dir() / name);

    auto merged = merge_allowed_origins();
    ASSERT_TRUE(merged.ok()) << c.name << ": " << merged.message();
    std::vector<std::string> added;
    for (const auto& origin : desktop_origins()) {
      // The null check has to come first, because a std::string must not be compared with a null
      // pointer.
      if (c.counted_as == nullptr || origin != c.counted_as) added.push_back(origin);
    }
    json expected = c.kept;
    for (const auto& origin : added) expected.push_back(origin);
    EXPECT_EQ(origins_in(config()), expected) << c.name;
    EXPECT_EQ(merged->added, added) << c.name;

    auto copies = other_files();
    ASSERT_EQ(copies.size(), 1u) << c.name;
    EXPECT_EQ(tolvane::testing::read_file(openclaw_dir() / copies[0]), c.config) << c.name;
  }
}

TEST_F(AllowedOriginsTest, NothingMissingMeansNoCopyAndNoWrite) {
  json list = json::array();
  for (const auto& origin : desktop_origins()) {
    std::string upper = origin;
    // toupper is undefined for negative values, which a plain char may have, hence the cast to
    // unsigned char.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // An ideographic space in front, a blank behind and capitals throughout: the merge has to see
    // through all three to find nothing missing.
    list.push_back("\u3000" + upper + " ");
  }
  // The compact form and the trailing blanks would be lost in a rewrite, so an unchanged text
  // proves that the file was not written again.
  const std::string before =
      json{{"gateway", {{"controlUi", {{"allowedOrigins", list}}}}}}.dump() + "  \n";
  write_config(before);

  auto merged = merge_allowed_origins();
  ASSERT_TRUE(merged.ok()) << merged.message();
  EXPECT_FALSE(merged->written);
  EXPECT_TRUE(merged->added.empty());
  expect_untouched(before);
  EXPECT_NE(launch_log().find("openclaw: controlUi.allowedOrigins 已包含桌面所需 Origin，无需写入"),
            std::string::npos);
}

TEST_F(AllowedOriginsTest, UnreadableOrMalformedFilesFailAndStayUnchanged) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string not_json = "openclaw.json 不是合法 JSON，跳过 allowedOrigins 合并";
  // Three kinds of failure are told apart: text that does not parse, valid JSON whose root is not
  // an object, and bytes that are not UTF-8. A byte-order mark and an empty file both belong to
  // the first.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF{}", not_json},
      {R"({"gateway": {"controlUi": )", not_json},
      {"", not_json},
      {"[]", "openclaw.json 根节点不是对象"},
      {R"("text")", "openclaw.json 根节点不是对象"},
      {"{\"a\": \"\xFF\"}", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_config(c.text);
    EXPECT_EQ(merge_allowed_origins().message(), c.error);
    expect_untouched(c.text);
  }
  fs::remove(config_path());
  // A folder under the config's name is not treated as a missing file: the system's own error
  // comes back.
  fs::create_directory(config_path());
  EXPECT_EQ(merge_allowed_origins().message(), "Is a directory (os error 21)");
}

TEST_F(AllowedOriginsTest, FailedBackupCopyLeavesTheFileUnchanged) {
  const std::string before = R"({"gateway": {}})";
  write_config(before);
  // The user the merge runs as may read the folder but not create files in it.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(root_ / "home", fs::perms(0755));
  // Run as root, the child drops to a user who does not own the folder, so 0755 already denies it
  // writing. Otherwise the child stays the owner, and the owner's write bit has to go: 0555.
  fs::permissions(openclaw_dir(), fs::perms(::geteuid() == 0 ? 0755 : 0555));
  // The merge runs in a child because a process that has given up root could not return to it for
  // the tests that follow.
  auto child = tolvane::testing::run_in_child([]() -> std::string {
    if (!tolvane::testing::drop_root_in_child()) return "no privilege drop";
    auto merged = merge_allowed_origins();
    return merged.ok() ? "merged" : merged.message();
  });
  // Write access comes back before the checks, since files in the folder cannot be removed without
  // it.
  fs::permissions(openclaw_dir(), fs::perms(0755));
  EXPECT_EQ(child.output, "Permission denied (os error 13)");
  expect_untouched(before);
}

TEST_F(AllowedOriginsTest, CopiesOfMergesWithinOneSecondAreAllKept) {
  // None of the versions has a gateway member, so each merge has something to add and must write.
  // Their contents differ because an unchanged file would not be copied again.
  std::vector<std::string> versions = {R"({"v": 1})", R"({"v": 2})", R"({"v": 3})"};
  for (const auto& v : versions) {
    write_config(v);
    ASSERT_TRUE(merge_allowed_origins()->written);
  }
  auto copies = other_files();
  ASSERT_EQ(copies.size(), versions.size());
  std::vector<std::string> kept;
  for (const auto& name : copies)
    kept.push_back(tolvane::testing::read_file(openclaw_dir() / name));
  // The names need not come in the order of the merges, so contents are compared sorted; the
  // versions above are already in ascending order.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, versions);
}

// The merge and other writers of openclaw.json run on different threads at once; each holds the
// gateway files lock from read to write, so every update survives.
TEST_F(AllowedOriginsTest, ConcurrentWritersLoseNoUpdate) {
  write_config(R"({"counters": {}})");
  constexpr int kWriters = 3;
  constexpr int kRounds = 30;
  std::atomic<int> merges_written{0};
  std::atomic<int> removals{0};
  std::atomic<int> failures{0};

  // A read-modify-write the way every writer of the file does it.
  auto update = [&](const std::function<bool(json&)>& patch) {
    // Held until the function returns, so no other holder can write between this read and the
    // write below.
    auto lock = lock_gateway_files();
    auto text = read_json_file_text(config_path());
    // A failed read and a missing file both end up as an error here, and either is counted as a
    // failure.
    auto doc = text && *text ? parse_json_text(**text) : Result<json>(make_error("unreadable"));
    bool ok = doc.ok();
    // A patch that returns false asks for no write, which is not a failure.
    if (ok && patch(*doc)) ok = write_json_document(config_path(), *doc, TrailingNewline::Yes).ok();
    if (!ok) ++failures;
  };

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      const std::string key = "w" + std::to_string(w);
      for (int r = 0; r < kRounds; ++r) {
        update([&](json& doc) {
          // Indexing creates a missing counter as null, so the first round stores 1 and thirty
          // rounds end at 30. A lost update would leave the number lower.
          json& counter = doc["counters"][key];
          counter = counter.is_number() ? counter.get<int>() + 1 : 1;
          return true;
        });
      }
    });
  }
  threads.emplace_back([&] {
    for (int r = 0; r < kRounds; ++r) {
      update([&](json& doc) {
        // contains is asked first because indexing would itself create the gateway member. An
        // empty list is left alone, so each counted removal has really taken origins out.
        json* list =
            doc.contains("gateway") ? &doc["gateway"]["controlUi"]["allowedOrigins"] : nullptr;
        if (list == nullptr || list->empty()) return false;
        *list = json::array();
        ++removals;
        return true;
      });
      // Gives the merging threads a chance to fill the list again before the next removal.
      std::this_thread::yield();
    }
  });
  // Two threads merge at once, but the one that comes second finds the origins present and does
  // not write, so it adds nothing to the count.
  for (int m = 0; m < 2; ++m) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        auto merged = merge_allowed_origins();
        if (!merged) {
          ++failures;
        } else if (merged->written) {
          ++merges_written;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // If the remover had the last turn, the list is empty now, and this merge fills it again.
  if (auto last = merge_allowed_origins(); last && last->written) ++merges_written;

  EXPECT_EQ(failures.load(), 0);
  json doc = config();
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(doc["counters"]["w" + std::to_string(w)], kRounds) << "writer " << w;
  }
  // Origins go in only by the merge and out only by the remover: each removal needs one more
  // merge, and a merge whose result a stale writer overwrote would need a further one.
  EXPECT_EQ(merges_written.load(), removals.load() + 1);
  EXPECT_EQ(origins_in(doc), all_origins());
}

}  // namespace
}  // namespace tolvane
