#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "gateway/openclaw_runner.hpp"

// One run of the `openclaw` tool turned into one JSON answer for the web UI: finding the tool,
// running it, decoding its output, and the answer objects and texts every verb shares.
namespace tolvane::cli {

inline constexpr std::string_view kOpenclawNotFound =
    "未找到 openclaw。请先安装或在「本机设置 → 连助手」填写 openclaw.cmd 完整路径。";

// Whether a verb may rewrite `openclaw.json`. Such a run holds the gateway files from start to
// end (hold_gateway_files_for_tool): the tool loads the file early and writes it back late, and
// an app write in between would be lost.
enum class ConfigUse { Reads, Rewrites };

enum class VerbStyle {
  // Answers the JSON value the tool printed.
  Json,
  // Answers {ok, stdout, stderr}.
  Plain,
};

struct Verb {
  // The tool's words for it, e.g. "skills list": they name the verb in every text.
  std::string words;
  std::vector<std::string> args;
  std::vector<EnvPair> env;
  VerbStyle style = VerbStyle::Plain;
  // A secret passed in `env` that must not come back in any answer text.
  std::optional<std::string> secret;
  // A tool that hangs must not hold its pool thread for ever; running out answers as a start
  // failure.
  std::chrono::milliseconds time_limit = kOpenclawRunTimeLimit;
  ConfigUse config = ConfigUse::Reads;
};

// The tool's output as the answers carry it: UTF-8 with invalid parts replaced, trimmed.
struct VerbOutput {
  int exit_code = 0;
  std::string stdout;
  std::string stderr;
};

// {ok: false, error}.
nlohmann::json failure(std::string_view error);

// The executable named by the stored settings, else found by search. The error is the
// database's text, or kOpenclawNotFound.
Result<std::string> find_openclaw();

// Decodes and trims both outputs, hiding `secret` in them.
VerbOutput decode_output(const ProcessOutput& run, const std::optional<std::string>& secret);

// stderr and stdout, the empty ones left out, joined by a line feed.
std::string failure_text(const VerbOutput& out);

// A value from the web UI that goes where the tool reads its arguments: an error answer when it
// would be read as an option.
std::optional<nlohmann::json> refuse_option(std::string_view value);

// The verb's words as the busy text of the gateway files names a run, e.g. "openclaw plugins
// enable".
std::string tool_run_name(std::string_view words);

// Finds the tool, runs `verb` once and answers as its style says; never fails.
nlohmann::json run_verb(const Verb& verb);

// `text` with every occurrence of `secret` replaced by "***".
std::string hide_secret(std::string text, const std::optional<std::string>& secret);

}  // namespace tolvane::cli
