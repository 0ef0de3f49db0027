#pragma once

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

struct sqlite3;

namespace tolvane {

// The eleven keys the web UI may read and write through the kv commands; compared byte for byte.
inline constexpr std::array<std::string_view, 11> KV_ALLOWED_KEYS = {
    "tolvane.clawhubToken",
    "tolvane.clawhubRegistry",
    "tolvane.skillsInstallRoot",
    "tolvane-device-identity-v1",
    "tolvane_model_config_deferred",
    "tolvane_first_run_model_complete",
    "tolvane.openclawUpdate.firstSeen",
    "tolvane_model_wizard_snooze_until",
    "tolvane_setup_wizard_snooze_until",
    "tolvane.appUpdate.dismissedVersion",
    "tolvane.openclawUpdate.dismissedLatest",
};

// Native-only key of the merged local gateway settings record (`GatewayLocalConfig`).
inline constexpr std::string_view kGatewayLocalMergedKey = "__tolvane_gateway_local_merged__";

inline constexpr std::string_view kKvDbFileName = "tolvane.db";
inline constexpr std::size_t kKvMaxKeyBytes = 128;
inline constexpr std::size_t kKvMaxValueBytes = 524'288;

// One open connection to tolvane.db; closed when the object goes away. Not shared between threads.
class KvDb {
 public:
  // Takes ownership of an open connection.
  explicit KvDb(sqlite3* db) : db_(db) {}
  KvDb(KvDb&& other) noexcept;
  KvDb& operator=(KvDb&& other) noexcept;
  KvDb(const KvDb&) = delete;
  KvDb& operator=(const KvDb&) = delete;
  ~KvDb();

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// The application's data folder: roaming application data joined with the identifier. Holds
// tolvane.db and the key that protects secrets at rest.
Result<std::filesystem::path> kv_data_dir();

// Opens tolvane.db in the data folder (creating folder, file and table as needed) with the
// write-ahead journal, a 5-second busy timeout and schema version at least 1.
Result<KvDb> open_kv_db();

// The key rule of the kv commands, on an already trimmed key: "KV_KEY_TOO_LONG" above 128 bytes,
// else "KV_KEY_NOT_ALLOWED" outside KV_ALLOWED_KEYS.
Status check_kv_key(std::string_view key);

// Allow-listed access; the secret keys are handed over and returned in clear text.
Result<std::optional<std::string>> kv_get_value(std::string_view key);
Status kv_put_value(std::string_view key, std::string_view value);
Status kv_remove_value(std::string_view key);

// Raw access on an open connection for native-only keys: no key rule, no value limit, no
// protection. kv_delete_key gives the number of rows deleted (0 or 1).
Result<std::optional<std::string>> kv_read_raw(KvDb& db, std::string_view key);
Status kv_write_raw(KvDb& db, std::string_view key, std::string_view value);
Result<int> kv_delete_key(KvDb& db, std::string_view key);

// The `GatewayLocalConfig` record as a JSON object with `token` and `password` in clear text. A
// missing row, text that is not JSON and JSON that is not an object all read as {}; writing {}
// deletes the row. A secret member that does not open is left out; with `Refuse`, a key file that
// cannot be read right now fails the read instead, so a caller that writes the record back never
// drops a secret that would open again once the key file is mended.
enum class UnreadableKey { Drop, Refuse };
Result<nlohmann::json> read_gateway_local_merged(UnreadableKey unreadable = UnreadableKey::Drop);
Status write_gateway_local_merged(const nlohmann::json& record);

// What the commands tolvane_kv_get, tolvane_kv_set and tolvane_kv_remove do. Each trims the key
// (Unicode White_Space); the value is stored exactly as received.
Result<std::optional<std::string>> read_stored_key(std::string_view key);
Status write_stored_key(std::string_view key, std::string_view value);
Status remove_stored_key(std::string_view key);

}  // namespace tolvane
