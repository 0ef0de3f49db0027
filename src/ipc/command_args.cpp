/*
 * Checks a call's arguments against the kinds its command declares, then hands them to the body as
 * typed values. CallArgs::check runs check_arg over the declared list before a CallArgs exists, so
 * the typed readers can convert without testing the JSON type again. They go through read, which
 * compares the kind asked for with the declared one. The object keeps references into the payload,
 * which must stay unchanged while it is in use.
 */
#include "ipc/command_args.hpp"

#include <fmt/format.h>

namespace tolvane {
namespace {

// Describes a JSON value the way the reader's type errors name what was found.
std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::string:
      // dump keeps the JSON quotes and escapes, so the text abc is described as: string "abc".
      return fmt::format("string {}", v.dump());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.dump());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "unsupported value";
  }
}

std::string expected_of(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
    case ArgKind::OptText:
      return "a string";
    case ArgKind::Bool:
    case ArgKind::OptBool:
      return "a boolean";
    case ArgKind::OptU32:
      return "u32";
    default:
      return "any valid JSON value";
  }
}

// Required means the key must be present, not that its value is non-null: a Json argument sent as
// null passes check_arg.
bool required(ArgKind kind) {
  return kind == ArgKind::Text || kind == ArgKind::Bool || kind == ArgKind::Json;
}

// A null pointer means the key is absent, while a JSON null sent by the page comes back as a
// pointer to that value. A payload that is an array or a scalar has no keys, so every lookup in it
// finds nothing.
const nlohmann::json* lookup(const CallPayload& payload, std::string_view key) {
  if (!payload.json.is_object()) return nullptr;
  auto it = payload.json.find(key);
  return it == payload.json.end() ? nullptr : &*it;
}

}  // namespace

Status check_arg(std::string_view command, const ArgSpec& spec, const CallPayload& payload) {
  auto reject = [&](const std::string& reason) {
    return make_error(
        fmt::format("invalid args `{}` for command `{}`: {}", spec.key, command, reason));
  };
  // Bytes hold no keys, so a declared argument is refused here even when it is optional. A command
  // that declares no arguments never reaches this test and accepts a bytes payload.
  if (payload.bytes) {
    return reject(
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, spec.key));
  }
  const nlohmann::json* v = lookup(payload, spec.key);
  if (v == nullptr) {
    if (required(spec.kind)) {
      return reject(fmt::format("command {} missing required key {}", command, spec.key));
    }
    return {};
  }
  // Defined only after the absent case has returned, because describe dereferences v.
  auto type_error = [&] {
    return reject(
        fmt::format("invalid type: {}, expected {}", describe(*v), expected_of(spec.kind)));
  };
  switch (spec.kind) {
    case ArgKind::Text:
      return v->is_string() ? Status{} : type_error();
    case ArgKind::Bool:
      return v->is_boolean() ? Status{} : type_error();
    case ArgKind::Json:
    case ArgKind::OptJson:
      return {};
    case ArgKind::OptText:
      return v->is_null() || v->is_string() ? Status{} : type_error();
    case ArgKind::OptBool:
      return v->is_null() || v->is_boolean() ? Status{} : type_error();
    case ArgKind::OptU32:
      if (v->is_null()) return {};
      // The parser stores non-negative integers as unsigned. So 4294967295 passes and 4294967296
      // fails the range test, -1 falls to the signed case below with the same kind of error, and
      // 1.0 is a float and gets the type error.
      if (v->is_number_unsigned()) {
        if (v->get<uint64_t>() > 0xFFFFFFFFull) {
          return reject(fmt::format("invalid value: {}, expected u32", describe(*v)));
        }
        return {};
      }
      if (v->is_number_integer()) {
        return reject(fmt::format("invalid value: {}, expected u32", describe(*v)));
      }
      return type_error();
  }
  return {};
}

Result<CallArgs> CallArgs::check(std::string_view command, std::span<const ArgSpec> declared,
                                 const CallPayload& payload) {
  for (const auto& spec : declared) {
    if (auto st = check_arg(command, spec, payload); !st) return st.error();
  }
  return CallArgs(command, declared, payload);
}

Result<const nlohmann::json*> CallArgs::read(std::string_view key, ArgKind kind) const {
  for (const auto& spec : declared_) {
    if (spec.key != key) continue;
    // The kinds must be equal, not just compatible: reading an OptText argument through text() is
    // an error even when the page sent a string.
    if (spec.kind != kind) {
      return make_error(
          fmt::format("command `{}` reads argument `{}` as {}, but it is declared as {}", command_,
                      key, arg_kind_name(kind), arg_kind_name(spec.kind)));
    }
    const nlohmann::json* v = lookup(payload_, key);
    // For an optional kind an explicit null turns into a null pointer, so {"a":null} and {} read
    // the same. For Json the pointer is kept and the body sees the JSON null.
    return v != nullptr && v->is_null() && !required(kind) ? nullptr : v;
  }
  return make_error(
      fmt::format("command `{}` reads argument `{}`, which it does not declare", command_, key));
}

Result<std::string> CallArgs::text(std::string_view key) const {
  auto v = read(key, ArgKind::Text);
  if (!v) return v.error();
  // Text is a required kind, so check has already shown that the pointer is not null and that the
  // value is a string.
  return (*v)->get<std::string>();
}

Result<bool> CallArgs::boolean(std::string_view key) const {
  auto v = read(key, ArgKind::Bool);
  if (!v) return v.error();
  return (*v)->get<bool>();
}

Result<std::reference_wrapper<const nlohmann::json>> CallArgs::json(std::string_view key) const {
  auto v = read(key, ArgKind::Json);
  if (!v) return v.error();
  // The reference points into the payload and must not be kept after the payload is gone.
  return std::cref(**v);
}

Result<std::optional<std::string>> CallArgs::opt_text(std::string_view key) const {
  auto v = read(key, ArgKind::OptText);
  if (!v) return v.error();
  if (*v == nullptr) return std::optional<std::string>();
  return std::optional<std::string>((*v)->get<std::string>());
}

Result<std::optional<bool>> CallArgs::opt_bool(std::string_view key) const {
  auto v = read(key, ArgKind::OptBool);
  if (!v) return v.error();
  if (*v == nullptr) return std::optional<bool>();
  return std::optional<bool>((*v)->get<bool>());
}

Result<std::optional<uint32_t>> CallArgs::opt_u32(std::string_view key) const {
  auto v = read(key, ArgKind::OptU32);
  if (!v) return v.error();
  if (*v == nullptr) return std::optional<uint32_t>();
  // check_arg has refused negative numbers and those above 32 bits, so the cast loses nothing.
  return std::optional<uint32_t>(static_cast<uint32_t>((*v)->get<uint64_t>()));
}

Result<std::optional<nlohmann::json>> CallArgs::opt_json(std::string_view key) const {
  auto v = read(key, ArgKind::OptJson);
  if (!v) return v.error();
  if (*v == nullptr) return std::optional<nlohmann::json>();
  // Unlike json(), this copies the value, so the result may outlive the payload.
  return std::optional<nlohmann::json>(**v);
}

std::string_view arg_kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
      return "text";
    case ArgKind::Bool:
      return "bool";
    case ArgKind::Json:
      return "json";
    case ArgKind::OptText:
      return "optText";
    case ArgKind::OptBool:
      return "optBool";
    case ArgKind::OptU32:
      return "optU32";
    case ArgKind::OptJson:
      return "optJson";
  }
  return "unknown";
}

}  // namespace tolvane
