/*
 * Keeps the application's settings as text rows in one SQLite table and seals the secret ones
 * before they reach the disk. The checked calls test the key, open a connection of their own, run
 * their statement and close it on return, so what they share is the database file and the key file
 * beside it. Secret keys go through protect_secret when written and reveal_secret when read. The
 * gateway record takes a separate path: it is one JSON row, under a key outside the allow-list,
 * whose secret members are sealed one at a time.
 */
#include "core/kv_store.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "common/json_depth.hpp"
#include "common/text.hpp"
#include "config/app_identity.hpp"
#include "core/secret_box.hpp"
#include "platform/paths.hpp"
#include "platform/private_dir.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Runs at each open, hence IF NOT EXISTS. The primary key is what ON CONFLICT(key) in the upsert
// relies on, and NOT NULL rejects a value bound from a null pointer.
constexpr const char* kCreateTableSql =
    "CREATE TABLE IF NOT EXISTS tolvane_kv (\n"
    "            key TEXT PRIMARY KEY NOT NULL,\n"
    "            value TEXT NOT NULL\n"
    "        )";
constexpr std::string_view kSelectSql = "SELECT value FROM tolvane_kv WHERE key = ?1";
constexpr std::string_view kUpsertSql =
    "INSERT INTO tolvane_kv (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
    "excluded.value";
constexpr std::string_view kDeleteSql = "DELETE FROM tolvane_kv WHERE key = ?1";
constexpr std::string_view kUserVersionSql = "PRAGMA user_version";

// Read and write both walk this list. Taking a name out would make the reader hand back that
// member's sealed text as stored; adding one still lets older clear values through, since
// open_secret returns unmarked text unchanged.
constexpr std::string_view kSecretMembers[] = {"token", "password"};

// Owns one prepared statement. A moved-from object holds null, which sqlite3_finalize ignores.
// Statements have to be gone before their connection closes, because sqlite3_close refuses while
// one is open; here they live inside functions that borrow the connection.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
};

Error db_error(sqlite3* db) {
  return make_error(sqlite3_errmsg(db));
}

Result<Statement> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(stmt);
    return db_error(db);
  }
  return Statement(stmt);
}

// SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the text must stay alive
// until the statement has been stepped. Indexes start at 1.
Status bind_text(sqlite3* db, const Statement& stmt, int index, std::string_view text) {
  // An empty view may have no storage, and a null pointer would bind SQL NULL, not "".
  const char* data = text.data() != nullptr ? text.data() : "";
  if (sqlite3_bind_text64(stmt.get(), index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8) !=
      SQLITE_OK) {
    return db_error(db);
  }
  return {};
}

Status exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return db_error(db);
  return {};
}

Status prepare_schema(sqlite3* db) {
  // Before anything that locks: switching a new file to WAL needs it to itself, and another
  // connection opening it at the same moment must be waited for, not answered with "locked".
  if (sqlite3_busy_timeout(db, 5000) != SQLITE_OK) return db_error(db);
  if (auto s = exec(db, "PRAGMA journal_mode = WAL"); !s) return s;
  if (auto s = exec(db, kCreateTableSql); !s) return s;
  auto stmt = prepare(db, kUserVersionSql);
  if (!stmt) return stmt.error();
  if (sqlite3_step(stmt->get()) != SQLITE_ROW) return db_error(db);
  const int version = sqlite3_column_int(stmt->get(), 0);
  // A new database reports version 0 and is raised to 1; a file already at 3, say, keeps its
  // number.
  if (version <= 0) return exec(db, "PRAGMA user_version = 1");
  return {};
}

// The settings name the user's gateway, tools and registries: the folder and the database are
// the user's alone, also when an older run left them open to others.
Status close_db_files(const fs::path& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (auto closed = platform::close_file_to_others(file.string() + suffix); !closed) {
      return closed;
    }
  }
  return {};
}

Result<KvDb> open_db_in(const fs::path& data_dir) {
  if (auto made = platform::make_private_folders(data_dir, platform::ExistingFolder::CloseToOthers);
      !made) {
    return made.error();
  }
  const fs::path file = data_dir / kKvDbFileName;
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  KvDb db(raw);  // closes the handle on every path out, failed opens included
  // A failed open normally still yields a handle that holds the message. It is null when memory
  // for it ran out, which leaves just the code to translate.
  if (rc != SQLITE_OK) return make_error(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  // Before the journal files are made: SQLite gives them the database file's mode.
  if (auto closed = close_db_files(file); !closed) return closed.error();
  if (auto s = prepare_schema(raw); !s) return s.error();
  return db;
}

Status write_value(KvDb& db, std::string_view sql, std::string_view key, std::string_view value) {
  sqlite3* h = db.handle();
  auto stmt = prepare(h, sql);
  if (!stmt) return stmt.error();
  if (auto s = bind_text(h, *stmt, 1, key); !s) return s;
  if (auto s = bind_text(h, *stmt, 2, value); !s) return s;
  if (sqlite3_step(stmt->get()) != SQLITE_DONE) return db_error(h);
  return {};
}

bool is_secret_key(std::string_view key) {
  return key == "tolvane.clawhubToken" || key == "tolvane-device-identity-v1";
}

// Binds a record member's protection to the record and the member, so one cannot stand in for
// the other.
std::string member_secret_name(std::string_view member) {
  // The member token becomes __tolvane_gateway_local_merged__.token; changing this form would make
  // members sealed earlier unreadable.
  return std::string(kGatewayLocalMergedKey) + "." + std::string(member);
}

}  // namespace

KvDb::KvDb(KvDb&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

KvDb& KvDb::operator=(KvDb&& other) noexcept {
  // Without this test, assigning an object to itself would close the connection and keep the dead
  // handle.
  if (this != &other) {
    sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

KvDb::~KvDb() {
  sqlite3_close(db_);
}

Result<fs::path> kv_data_dir() {
  auto base = platform::roaming_app_data_dir();
  if (!base) return base.error();
  return *base / config::kIdentifier;
}

Result<KvDb> open_kv_db() {
  auto dir = kv_data_dir();
  if (!dir) return dir.error();
  return open_db_in(*dir);
}

// Length is tested first, so a 129-byte key is reported as too long although it is not on the list
// either. The gateway record's key is not listed, so the checked calls cannot reach it.
Status check_kv_key(std::string_view key) {
  if (key.size() > kKvMaxKeyBytes) return make_error("KV_KEY_TOO_LONG");
  if (std::find(KV_ALLOWED_KEYS.begin(), KV_ALLOWED_KEYS.end(), key) == KV_ALLOWED_KEYS.end()) {
    return make_error("KV_KEY_NOT_ALLOWED");
  }
  return {};
}

Result<std::optional<std::string>> kv_read_raw(KvDb& db, std::string_view key) {
  sqlite3* h = db.handle();
  auto stmt = prepare(h, kSelectSql);
  if (!stmt) return stmt.error();
  if (auto s = bind_text(h, *stmt, 1, key); !s) return s.error();
  const int rc = sqlite3_step(stmt->get());
  if (rc == SQLITE_DONE) return std::optional<std::string>();
  if (rc != SQLITE_ROW) return db_error(h);
  // Checked before sqlite3_column_text, which would quietly convert a number or blob to text.
  if (sqlite3_column_type(stmt->get(), 0) != SQLITE_TEXT) {
    return make_error("the stored value of " + std::string(key) + " is not text");
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0));
  // Asked after the text, so it counts the bytes of that UTF-8 form; building the string from the
  // length keeps embedded NUL bytes.
  const int size = sqlite3_column_bytes(stmt->get(), 0);
  if (text == nullptr && size > 0) return db_error(h);
  return std::optional<std::string>(std::string(text != nullptr ? text : "", size));
}

Status kv_write_raw(KvDb& db, std::string_view key, std::string_view value) {
  return write_value(db, kUpsertSql, key, value);
}

Result<int> kv_delete_key(KvDb& db, std::string_view key) {
  sqlite3* h = db.handle();
  auto stmt = prepare(h, kDeleteSql);
  if (!stmt) return stmt.error();
  if (auto s = bind_text(h, *stmt, 1, key); !s) return s.error();
  if (sqlite3_step(stmt->get()) != SQLITE_DONE) return db_error(h);
  return sqlite3_changes(h);
}

Result<std::optional<std::string>> kv_get_value(std::string_view key) {
  if (auto s = check_kv_key(key); !s) return s.error();
  auto dir = kv_data_dir();
  if (!dir) return dir.error();
  auto db = open_db_in(*dir);
  if (!db) return db.error();
  auto stored = kv_read_raw(*db, key);
  // Errors, absent rows and plain keys go back as read. A secret that cannot be opened comes back
  // as no value, the same as a missing row.
  if (!stored || !stored->has_value() || !is_secret_key(key)) return stored;
  return reveal_secret(*dir, key, **stored);
}

Status kv_put_value(std::string_view key, std::string_view value) {
  if (auto s = check_kv_key(key); !s) return s;
  // The limit applies to the text received, not to what is stored: a secret of 524,288 bytes
  // becomes 524,316 with nonce and tag, then 699,088 base64 characters after the marker.
  if (value.size() > kKvMaxValueBytes) return make_error("KV_VALUE_TOO_LARGE");
  auto dir = kv_data_dir();
  if (!dir) return dir.error();
  // Opening comes before sealing, so the private folder exists by the time protect_secret may have
  // to create its key file there. If sealing fails, the old row stays untouched.
  auto db = open_db_in(*dir);
  if (!db) return db.error();
  if (!is_secret_key(key)) return write_value(*db, kUpsertSql, key, value);
  auto sealed = protect_secret(*dir, key, value);
  if (!sealed) return sealed.error();
  return write_value(*db, kUpsertSql, key, *sealed);
}

Status kv_remove_value(std::string_view key) {
  if (auto s = check_kv_key(key); !s) return s;
  auto db = open_kv_db();
  if (!db) return db.error();
  auto removed = kv_delete_key(*db, key);
  if (!removed) return removed.error();
  return {};
}

Result<nlohmann::json> read_gateway_local_merged(UnreadableKey unreadable) {
  auto dir = kv_data_dir();
  if (!dir) return dir.error();
  auto db = open_db_in(*dir);
  if (!db) return db.error();
  auto stored = kv_read_raw(*db, kGatewayLocalMergedKey);
  if (!stored) return stored.error();
  auto record = nlohmann::json::object();
  if (!stored->has_value()) return record;
  auto parsed = parse_json_checked(**stored);
  if (!parsed || !parsed->is_object()) return record;
  record = std::move(*parsed);
  for (std::string_view member : kSecretMembers) {
    auto it = record.find(member);
    if (it == record.end() || !it->is_string()) continue;
    auto clear = open_secret(*dir, member_secret_name(member), it->get_ref<const std::string&>());
    // An error means libcrypto or an existing key file could not be used. A missing key file or a
    // failed authentication gives no value instead, and the member is then dropped even under
    // Refuse.
    if (!clear && unreadable == UnreadableKey::Refuse) return clear.error();
    // A secret that does not open is never handed out in its protected form.
    if (clear && clear->has_value()) {
      *it = std::move(**clear);
    } else {
      record.erase(it);
    }
  }
  return record;
}

// Expects clear text: protect_secret seals whatever it is given, so a member still in sealed form
// would be sealed twice and read back sealed.
Status write_gateway_local_merged(const nlohmann::json& record) {
  if (!record.is_null() && !record.is_object()) {
    return make_error("the gateway settings record is not a JSON object");
  }
  auto dir = kv_data_dir();
  if (!dir) return dir.error();
  auto db = open_db_in(*dir);
  if (!db) return db.error();
  // JSON null counts as empty too, so null and {} both delete the row.
  if (record.empty()) {
    auto removed = kv_delete_key(*db, kGatewayLocalMergedKey);
    if (!removed) return removed.error();
    return {};
  }
  // Sealing works on a copy, so the caller's record keeps its clear text.
  nlohmann::json stored = record;
  for (std::string_view member : kSecretMembers) {
    auto it = stored.find(member);
    if (it == stored.end() || !it->is_string()) continue;
    auto sealed =
        protect_secret(*dir, member_secret_name(member), it->get_ref<const std::string&>());
    if (!sealed) return sealed.error();
    *it = std::move(*sealed);
  }
  std::string text;
  try {
    // Objects keep their members in a std::map, so dump() lists them in byte order of the names.
    text = stored.dump();
  } catch (const nlohmann::json::exception&) {
    return make_error("the gateway settings record holds text that is not UTF-8");
  }
  return write_value(*db, kUpsertSql, kGatewayLocalMergedKey, text);
}

Result<std::optional<std::string>> read_stored_key(std::string_view key) {
  return kv_get_value(trim_unicode(key));
}

Status write_stored_key(std::string_view key, std::string_view value) {
  return kv_put_value(trim_unicode(key), value);
}

Status remove_stored_key(std::string_view key) {
  return kv_remove_value(trim_unicode(key));
}

}  // namespace tolvane
