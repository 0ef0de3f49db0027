#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// The names the chat labels its messages with, read from the agent workspace's `IDENTITY.md`
// (the assistant) and `USER.md` (the user). Only reads; never creates or changes either file.
namespace tolvane::files {

// The value after the first "**<label>:**" marker on a line, trimmed and cut before its first
// "(", skipping lines whose value is empty or a "to be decided" placeholder. Labels match exactly.
std::optional<std::string> extract_bold_label(std::string_view text, std::string_view label);

// {ok: true, aiName, userName} with null for a name not found; {ok: false, error} only when the
// home folder cannot be determined.
nlohmann::json read_workspace_identity();

}  // namespace tolvane::files
