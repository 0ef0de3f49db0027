#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace tolvane {

enum class ArgKind { Text, Bool, Json, OptText, OptBool, OptU32, OptJson };

// The kind's name in the command table's JSON form and in error texts ("text", "optText"…).
std::string_view arg_kind_name(ArgKind kind);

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

// Typed access to arguments already checked against the command's declared
// list. A read the list does not declare, or of another kind, is an error
// value: a body that drifts from its row fails its call, never the process.
class CallArgs {
 public:
  // Checks every declared argument in order; the first bad one is the error.
  // `declared` and `payload` must outlive the returned value.
  static Result<CallArgs> check(std::string_view command, std::span<const ArgSpec> declared,
                                const CallPayload& payload);

  Result<std::string> text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  // A view into the payload, never a copy: copying a deeply nested value recurses.
  Result<std::reference_wrapper<const nlohmann::json>> json(std::string_view key) const;
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  Result<std::optional<bool>> opt_bool(std::string_view key) const;
  Result<std::optional<uint32_t>> opt_u32(std::string_view key) const;
  Result<std::optional<nlohmann::json>> opt_json(std::string_view key) const;

 private:
  CallArgs(std::string_view command, std::span<const ArgSpec> declared, const CallPayload& payload)
      : command_(command), declared_(declared), payload_(payload) {}

  // The argument's value, null when an optional one is absent; an error when
  // the row does not declare `key` as `kind`.
  Result<const nlohmann::json*> read(std::string_view key, ArgKind kind) const;

  std::string_view command_;
  std::span<const ArgSpec> declared_;
  const CallPayload& payload_;
};

}  // namespace tolvane
