#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tolvane {

enum class ArgKind { Text, Bool, Json, OptText, OptBool, OptU32, OptJson };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// What the page sent: a JSON value, or bytes that are not JSON.
struct CallPayload {
  nlohmann::json json = nlohmann::json::object();
  bool bytes = false;
};

// Checks one argument against its kind; the error is the full rejection text
// "invalid args `{key}` for command `{command}`: {reason}".
Status check_arg(std::string_view command, const ArgSpec& spec, const CallPayload& payload);

// Typed access for a body whose arguments were already checked.
class CallArgs {
 public:
  explicit CallArgs(const CallPayload& payload) : payload_(payload) {}

  std::string text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  nlohmann::json json(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  std::optional<uint32_t> opt_u32(std::string_view key) const;
  std::optional<nlohmann::json> opt_json(std::string_view key) const;

 private:
  const nlohmann::json* find(std::string_view key) const;
  const CallPayload& payload_;
};

}  // namespace tolvane
