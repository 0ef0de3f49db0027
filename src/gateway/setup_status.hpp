#pragma once

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace tolvane {

// How far the gateway is set up: the OpenClaw home, its openclaw.json, the `openclaw`
// executable and whether the allowed-origins merge of this call wrote the configuration.
// Every failure is folded into a member; blocks for the executable search and the merge.
nlohmann::json read_setup_status();

}  // namespace tolvane
