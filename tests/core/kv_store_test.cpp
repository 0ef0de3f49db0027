/*
 * Tests the key-value store against real SQLite files, with a temporary data folder for each test.
 * Most tests write through the store and then look at the row through a second, raw connection, or
 * plant a row there and read it through the store. That shows both what callers get and what is on
 * disk, which differ for secret values. The path override must be in place before the store opens,
 * and the table must exist before a raw connection touches rows. The key file for secrets sits in
 * the same data folder, so tests can remove, replace or loosen it.
 */
#include "core/kv_store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "core/secret_box.hpp"
#include "support/env.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// A raw connection of its own, as another process would hold it.
class RawDb {
 public:
  // EXPECT is used because the early return inside ASSERT does not compile in a constructor.
  explicit RawDb(const fs::path& file) { EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK); }
  ~RawDb() { sqlite3_close(db_); }
  // A copy would close the same handle twice.
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql) {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << sql << ": " << (err != nullptr ? err : "");
    // err stays null when the statement succeeds, and sqlite3_free accepts null.
    sqlite3_free(err);
  }

  // First column of the first row, or none when there is no row.
  std::optional<std::string> text(const std::string& sql, const std::string& param = {}) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    if (sql.find('?') != std::string::npos) {
      sqlite3_bind_text(stmt, 1, param.c_str(), -1, SQLITE_TRANSIENT);
    }
    std::optional<std::string> out;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      // The text is fetched before its byte count, so the count belongs to the UTF-8 form. A NULL
      // column gives empty text; only a missing row gives nullopt.
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      out = std::string(t != nullptr ? t : "", sqlite3_column_bytes(stmt, 0));
    }
    sqlite3_finalize(stmt);
    return out;
  }

  std::optional<std::string> stored(const std::string& key) {
    return text("SELECT value FROM tolvane_kv WHERE key = ?1", key);
  }

  // Replaces an existing row, so a loop can plant one text after another under the same key. The
  // values are bound by position and rely on the column order key, value. A failed ASSERT leaves
  // this helper only, not the calling test.
  void put(const std::string& key, const std::string& value) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO tolvane_kv VALUES (?1, ?2)", -1,
                                 &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, value.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }

 private:
  sqlite3* db_ = nullptr;
};

class KvStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kv_store_test.XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in tmpl, so root_ can be set only after
    // this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    set_data_home(root_ / "share");
  }

  void TearDown() override {
    data_paths_.reset();
    std::error_code ec;
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    fs::remove_all(root_, ec);
  }

  // Points the store at another data home in the middle of a test. The old override is destroyed
  // before the new one is built, and the folder itself is not created here, so tests can start
  // from a missing path.
  void set_data_home(const fs::path& p) {
    data_home_ = p;
    data_paths_.reset();
    data_paths_.emplace(&platform::AppPaths::data_dir, p);
  }
  fs::path data_dir() const { return data_home_ / "com.tolvane.app"; }
  fs::path db_file() const { return data_dir() / "tolvane.db"; }

  // Makes sure the file and table exist before a raw connection looks at them.
  void create_db() { ASSERT_TRUE(open_kv_db().ok()); }

  fs::path root_;
  fs::path data_home_;
  std::optional<testing::ScopedAppPaths> data_paths_;
};

// Turns a Status into text, so one comparison covers both success ("ok") and the exact error code.
std::string message_of(const Status& s) {
  return s ? "ok" : s.message();
}

TEST_F(KvStore, FirstOpenCreatesFolderFileAndTable) {
  set_data_home(root_ / "not" / "yet" / "there");
  auto db = open_kv_db();
  ASSERT_TRUE(db.ok()) << db.message();
  EXPECT_TRUE(fs::is_regular_file(db_file()));

  RawDb raw(db_file());
  EXPECT_EQ(raw.text("PRAGMA user_version"), "1");
  EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
  // SQLite keeps the text of the CREATE statement, so even the line breaks and indentation inside
  // the parentheses must match here.
  EXPECT_EQ(raw.text("SELECT sql FROM sqlite_master WHERE name = 'tolvane_kv'"),
            "CREATE TABLE tolvane_kv (\n"
            "            key TEXT PRIMARY KEY NOT NULL,\n"
            "            value TEXT NOT NULL\n"
            "        )");
}

// The settings name the user's gateway and tools: other users may not list or read them, also
// when an older run left the folder and the files open.
TEST_F(KvStore, DataFolderAndDatabaseAreTheUsersAlone) {
  // With umask 022 new files and folders would normally be readable by others, so the strict modes
  // below must come from the store itself. The umask belongs to the whole process and is put back
  // at the end.
  const mode_t umask_before = ::umask(022);
  set_data_home(root_ / "fresh" / "share");
  ASSERT_TRUE(open_kv_db().ok());
  {
    RawDb raw(db_file());
    raw.exec("PRAGMA journal_mode = WAL");
    raw.exec("CREATE TABLE IF NOT EXISTS t (x)");  // the journal files exist while it is open
    for (const fs::path& file : {db_file(), fs::path(db_file().string() + "-wal")}) {
      EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write)
          << file;
    }
  }
  EXPECT_EQ(fs::status(data_dir()).permissions(), fs::perms::owner_all);
  // The store had to create this parent as well, so it is private too. Compare "old" below, which
  // existed already.
  EXPECT_EQ(fs::status(root_ / "fresh").permissions(), fs::perms::owner_all);

  set_data_home(root_ / "old");
  fs::create_directories(data_dir());
  // An empty file is a valid empty database to SQLite, so the store can still create its table in
  // it.
  std::ofstream(db_file()).close();
  fs::permissions(data_dir(), fs::perms(0755));
  fs::permissions(db_file(), fs::perms(0644));
  fs::permissions(root_ / "old", fs::perms(0755));
  EXPECT_EQ(message_of(write_stored_key("tolvane.clawhubRegistry", "https://r.example")), "ok");
  EXPECT_EQ(fs::status(data_dir()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(db_file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // The folder above is the user's own: it keeps its mode.
  EXPECT_EQ(fs::status(root_ / "old").permissions(), fs::perms(0755));
  ::umask(umask_before);
}

TEST_F(KvStore, SchemaVersionIsRaisedToOneButNeverLowered) {
  const struct {
    const char* before;
    const char* after;
  } cases[] = {{"-3", "1"}, {"0", "1"}, {"1", "1"}, {"5", "5"}};
  for (const auto& c : cases) {
    // Each case needs a new file, or the version left by the previous case would be the starting
    // point.
    fs::remove_all(data_dir());
    fs::create_directories(data_dir());
    {
      // The inner scope closes this connection before the store opens the file.
      RawDb raw(db_file());
      raw.exec(std::string("PRAGMA user_version = ") + c.before);
    }
    ASSERT_TRUE(open_kv_db().ok());
    EXPECT_EQ(RawDb(db_file()).text("PRAGMA user_version"), c.after) << "from " << c.before;
  }
}

TEST_F(KvStore, FolderThatCannotBeCreatedGivesTheSystemText) {
  // A plain file stands where the parent folder should be, so the data folder cannot be made below
  // it. The error must carry the system's text and not one of the KV_ codes.
  std::ofstream(root_ / "plain-file") << "x";
  set_data_home(root_ / "plain-file");
  auto db = open_kv_db();
  ASSERT_FALSE(db.ok());
  EXPECT_FALSE(db.message().empty());
  EXPECT_EQ(db.message().find("KV_"), std::string::npos);
}

TEST(KvKeyRule, LengthIsTestedBeforeTheAllowList) {
  const std::string allowed = "tolvane.clawhubRegistry";
  const struct {
    std::string key;
    const char* expected;
  } cases[] = {
      {allowed, "ok"},
      {"Tolvane.clawhubToken", "KV_KEY_NOT_ALLOWED"},
      {"__tolvane_gateway_local_merged__", "KV_KEY_NOT_ALLOWED"},
      {"tolvane.globalShortcutKey", "KV_KEY_NOT_ALLOWED"},
      {"", "KV_KEY_NOT_ALLOWED"},
      {std::string(128, 'k'), "KV_KEY_NOT_ALLOWED"},
      {std::string(129, 'k'), "KV_KEY_TOO_LONG"},
      {allowed + std::string(129 - allowed.size(), ' '), "KV_KEY_TOO_LONG"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(check_kv_key(c.key)), c.expected) << c.key;
  for (auto key : KV_ALLOWED_KEYS) EXPECT_TRUE(check_kv_key(key).ok()) << key;
}

TEST_F(KvStore, CommandsTrimTheKeyOnly) {
  ASSERT_TRUE(write_stored_key("  tolvane.clawhubToken\n", " tok en ").ok());
  // The result has two layers: the outer one reports an error, the inner optional tells whether
  // the key has a value. U+3000 is trimmed from the key like ASCII white space, but letter case
  // still counts.
  auto got = read_stored_key("\t\u3000tolvane.clawhubToken\r\n");
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(*got, " tok en ");
  EXPECT_EQ(read_stored_key("  Tolvane.clawhubToken\n").message(), "KV_KEY_NOT_ALLOWED");

  ASSERT_TRUE(remove_stored_key(" tolvane.clawhubToken ").ok());
  EXPECT_EQ(*read_stored_key("tolvane.clawhubToken"), std::nullopt);
}

TEST_F(KvStore, ValueLimit) {
  const std::string key = "tolvane.openclawUpdate.firstSeen";
  // Key and value are both too long here; the key error wins, so the key is checked first.
  EXPECT_EQ(message_of(write_stored_key(std::string(129, 'k'), std::string(600'000, 'v'))),
            "KV_KEY_TOO_LONG");

  // 524,288 bytes is exactly 512 * 1024 and is still accepted; one byte more is refused below.
  const std::string largest(524'288, 'v');
  ASSERT_TRUE(write_stored_key(key, largest).ok());
  EXPECT_EQ(*read_stored_key(key), largest);

  EXPECT_EQ(message_of(write_stored_key(key, std::string(524'289, 'w'))), "KV_VALUE_TOO_LARGE");
  std::string three_byte_chars;
  // The limit counts bytes, not characters: 200,000 euro signs of three UTF-8 bytes each make
  // 600,000 bytes.
  for (int i = 0; i < 200'000; ++i) three_byte_chars += "\u20ac";
  EXPECT_EQ(message_of(write_stored_key(key, three_byte_chars)), "KV_VALUE_TOO_LARGE");
  // Neither refused write may touch the value stored before.
  EXPECT_EQ(*read_stored_key(key), largest);
}

TEST_F(KvStore, ValuesAreStoredExactly) {
  const std::string key = "tolvane_model_config_deferred";
  ASSERT_TRUE(write_stored_key(key, " 1 ").ok());
  EXPECT_EQ(*read_stored_key(key), " 1 ");
  EXPECT_EQ(RawDb(db_file()).stored(key), " 1 ");

  // An empty view without storage is still the empty text, not a removal or SQL NULL.
  ASSERT_TRUE(write_stored_key(key, std::string_view()).ok());
  EXPECT_EQ(*read_stored_key(key), std::optional<std::string>(""));
  EXPECT_EQ(RawDb(db_file()).stored(key), "");
}

TEST_F(KvStore, MissingKeyReadsNoneAndRemovesQuietly) {
  auto got = read_stored_key("tolvane_setup_wizard_snooze_until");
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_TRUE(remove_stored_key("tolvane_setup_wizard_snooze_until").ok());
}

TEST_F(KvStore, NativeOnlyKeysAreRefused) {
  // These keys live in the same table but are reached through other functions: kv_read_raw and its
  // companions for the shortcut, the merged-record functions for the gateway. Read, write and
  // remove must all refuse them here.
  for (const char* key : {"__tolvane_gateway_local_merged__", "tolvane.globalShortcutKey"}) {
    EXPECT_EQ(read_stored_key(key).message(), "KV_KEY_NOT_ALLOWED");
    EXPECT_EQ(message_of(write_stored_key(key, "{}")), "KV_KEY_NOT_ALLOWED");
    EXPECT_EQ(message_of(remove_stored_key(key)), "KV_KEY_NOT_ALLOWED");
  }
}

TEST_F(KvStore, SecondSetReplacesTheOneRow) {
  const std::string key = "tolvane.appUpdate.dismissedVersion";
  ASSERT_TRUE(write_stored_key(key, "0.8.3").ok());
  ASSERT_TRUE(write_stored_key(key, "0.8.4").ok());
  EXPECT_EQ(*read_stored_key(key), "0.8.4");
  // The row count shows that the second write replaced the row and did not add another.
  EXPECT_EQ(RawDb(db_file()).text("SELECT count(*) FROM tolvane_kv"), "1");
}

TEST_F(KvStore, SecretKeysAreNeverStoredInClear) {
  for (const char* key : {"tolvane.clawhubToken", "tolvane-device-identity-v1"}) {
    const std::string secret = std::string("clh_s3cr3t-for-") + key;
    ASSERT_TRUE(write_stored_key(key, secret).ok());
    auto raw = RawDb(db_file()).stored(key);
    ASSERT_TRUE(raw.has_value());
    // Two checks are needed: the clear text must not appear anywhere in the row, and the row must
    // have the protected form that reading can open again.
    EXPECT_EQ(raw->find(secret), std::string::npos);
    EXPECT_TRUE(is_protected_form(*raw));
    EXPECT_EQ(*read_stored_key(key), secret);
  }
  // The registry address is not a secret key, so its row holds the plain value.
  ASSERT_TRUE(write_stored_key("tolvane.clawhubRegistry", "https://hub.example").ok());
  EXPECT_EQ(RawDb(db_file()).stored("tolvane.clawhubRegistry"), "https://hub.example");
}

TEST_F(KvStore, ClearTextSecretRowIsReturnedUnchanged) {
  create_db();
  // A row without the protected form is handed back as it is, so values written before protection
  // stay usable.
  RawDb(db_file()).put("tolvane.clawhubToken", "legacy-clear");
  EXPECT_EQ(*read_stored_key("tolvane.clawhubToken"), "legacy-clear");
}

TEST_F(KvStore, SecretThatNoLongerOpensReadsAbsent) {
  ASSERT_TRUE(write_stored_key("tolvane.clawhubToken", "tok").ok());
  const fs::path key_file = data_dir() / "secret.key";

  fs::remove(key_file);
  // The protected row is still there, but without its key file it reads as absent and not as an
  // error.
  EXPECT_EQ(*read_stored_key("tolvane.clawhubToken"), std::nullopt);

  // Now a key file exists but holds other bytes, so the old row cannot be opened with it. The
  // owner-only mode matters because a key file readable by others is refused on write, as the next
  // test shows.
  std::ofstream(key_file, std::ios::binary) << std::string(32, '\x5a');
  fs::permissions(key_file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(*read_stored_key("tolvane.clawhubToken"), std::nullopt);
}

TEST_F(KvStore, UnsafeKeyFileFailsTheWriteWithoutStoringClearText) {
  ASSERT_TRUE(write_stored_key("tolvane.clawhubToken", "old").ok());
  // Keeps the protected text itself, so the comparison below proves the row is unchanged byte for
  // byte.
  const std::string before = *RawDb(db_file()).stored("tolvane.clawhubToken");
  ASSERT_EQ(chmod((data_dir() / "secret.key").c_str(), 0644), 0);

  EXPECT_FALSE(write_stored_key("tolvane.clawhubToken", "new-secret").ok());
  EXPECT_EQ(RawDb(db_file()).stored("tolvane.clawhubToken"), before);
  // The merged record protects its token with the same key file, so it must fail too and leave no
  // row behind.
  EXPECT_FALSE(write_gateway_local_merged({{"token", "gw-secret"}}).ok());
  EXPECT_EQ(RawDb(db_file()).stored("__tolvane_gateway_local_merged__"), std::nullopt);
}

TEST_F(KvStore, RawAccessForNativeKeys) {
  // The raw functions work on a connection the caller has opened and skip the allow-list, so they
  // accept a key that the commands refuse.
  auto db = open_kv_db();
  ASSERT_TRUE(db.ok());
  const std::string key = "tolvane.globalShortcutKey";
  EXPECT_EQ(*kv_read_raw(*db, key), std::nullopt);
  ASSERT_TRUE(kv_write_raw(*db, key, "CommandOrControl+Shift+Space").ok());
  ASSERT_TRUE(kv_write_raw(*db, key, "Alt+Space").ok());
  EXPECT_EQ(*kv_read_raw(*db, key), "Alt+Space");
  // The result is the number of rows removed: 1 the first time, 0 once the key is gone.
  EXPECT_EQ(*kv_delete_key(*db, key), 1);
  EXPECT_EQ(*kv_delete_key(*db, key), 0);
}

TEST_F(KvStore, MergedRecordThatIsNotAnObjectReadsEmpty) {
  create_db();
  // Covers valid JSON of the wrong kind, broken JSON and empty text. Each gives an empty object
  // and a successful result, so a damaged record does not stop the caller.
  for (const char* text : {"[]", "null", "not json", "\"text\"", "42", "{\"url\":", ""}) {
    RawDb(db_file()).put("__tolvane_gateway_local_merged__", text);
    auto record = read_gateway_local_merged();
    ASSERT_TRUE(record.ok()) << record.message();
    EXPECT_EQ(*record, nlohmann::json::object()) << text;
  }
}

TEST_F(KvStore, MergedRecordIsStoredCompactAndSorted) {
  auto missing = read_gateway_local_merged();
  ASSERT_TRUE(missing.ok()) << missing.message();
  EXPECT_EQ(*missing, nlohmann::json::object());

  ASSERT_TRUE(write_gateway_local_merged({{"url", "ws://127.0.0.1:18789"}}).ok());
  EXPECT_EQ(RawDb(db_file()).stored("__tolvane_gateway_local_merged__"),
            R"({"url":"ws://127.0.0.1:18789"})");

  nlohmann::json record = nlohmann::json::object();
  // The members are added out of order on purpose: nlohmann::json sorts object keys, so
  // autoStartOpenClaw comes first in the stored text. Only password and token are protected.
  record["password"] = "pa55-word";
  record["token"] = "gw-t0ken";
  record["autoStartOpenClaw"] = true;
  ASSERT_TRUE(write_gateway_local_merged(record).ok());
  const std::string raw = *RawDb(db_file()).stored("__tolvane_gateway_local_merged__");
  EXPECT_TRUE(raw.starts_with(R"({"autoStartOpenClaw":true,"password":"tvsec1:)")) << raw;
  EXPECT_EQ(raw.find("pa55-word"), std::string::npos);
  EXPECT_EQ(raw.find("gw-t0ken"), std::string::npos);
  EXPECT_EQ(*read_gateway_local_merged(), record);

  // Writing an empty object removes the row instead of storing "{}", and doing it again with no
  // row left still succeeds.
  ASSERT_TRUE(write_gateway_local_merged(nlohmann::json::object()).ok());
  EXPECT_EQ(RawDb(db_file()).stored("__tolvane_gateway_local_merged__"), std::nullopt);
  EXPECT_TRUE(write_gateway_local_merged(nlohmann::json::object()).ok());
}

TEST_F(KvStore, MergedRecordSecretMembers) {
  create_db();
  // Clear text from before protection, and a token that is not text: both pass through.
  RawDb(db_file()).put("__tolvane_gateway_local_merged__", R"({"password":"plain","token":7})");
  EXPECT_EQ(*read_gateway_local_merged(), (nlohmann::json{{"password", "plain"}, {"token", 7}}));

  // Writing the same record back protects the text password, while the number 7 in token stays a
  // number.
  ASSERT_TRUE(write_gateway_local_merged({{"password", "plain"}, {"token", 7}}).ok());
  auto stored = nlohmann::json::parse(*RawDb(db_file()).stored("__tolvane_gateway_local_merged__"));
  EXPECT_TRUE(is_protected_form(stored["password"].get<std::string>()));
  EXPECT_EQ(stored["token"], 7);

  // A protected password moved into the token member does not open there.
  RawDb(db_file()).put("__tolvane_gateway_local_merged__",
                       nlohmann::json{{"token", stored["password"]}, {"url", "u"}}.dump());
  // The protected form is tied to its member. The token that cannot be opened is dropped, and the
  // rest of the record is still returned.
  EXPECT_EQ(*read_gateway_local_merged(), (nlohmann::json{{"url", "u"}}));
}

TEST_F(KvStore, WriteWaitsForTheBusyTimeoutThenFailsWithSqlitesText) {
  create_db();
  RawDb other(db_file());
  // BEGIN IMMEDIATE takes the write lock at once, so the store's own connection cannot write until
  // this transaction ends.
  other.exec("BEGIN IMMEDIATE");
  other.exec("INSERT INTO tolvane_kv VALUES ('tolvane_first_run_model_complete', 'held')");

  EXPECT_EQ(message_of(write_stored_key("tolvane_first_run_model_complete", "1")),
            sqlite3_errstr(SQLITE_BUSY));
  // The rollback discards the 'held' row, so finding no value afterwards shows that the refused
  // write left nothing either.
  other.exec("ROLLBACK");
  EXPECT_EQ(*read_stored_key("tolvane_first_run_model_complete"), std::nullopt);
}

TEST_F(KvStore, FirstOpenWaitsForAnotherConnectionHoldingTheNewFile) {
  fs::create_directories(data_dir());
  std::promise<void> held;
  std::thread other([&] {
    RawDb raw(db_file());
    raw.exec("BEGIN EXCLUSIVE");
    // Signals only after the exclusive lock is taken; otherwise the store could open the file
    // first and the test would prove nothing.
    held.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    raw.exec("COMMIT");
  });
  held.get_future().wait();
  auto db = open_kv_db();
  // Join before the ASSERT: an early return with a joinable thread would end the whole process
  // through std::terminate.
  other.join();
  ASSERT_TRUE(db.ok()) << db.message();
  EXPECT_EQ(RawDb(db_file()).text("PRAGMA journal_mode"), "wal");
}

}  // namespace
}  // namespace tolvane
