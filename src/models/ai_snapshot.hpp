#pragma once

#include <nlohmann/json.hpp>

// Everything the web UI shows about AI models in one answer: the masked providers view, the
// default model settings, the model references to pick from, the image-generation model and
// the gateway's environment variables, their values masked as keys are.
namespace tolvane::models {

// Builds the snapshot from the two answers and the third read of `openclaw.json` (`config`,
// null when it could not be read). The providers view's failure wins over the reader's.
nlohmann::json build_ai_snapshot(const nlohmann::json& providers_view,
                                 const nlohmann::json& model_config, const nlohmann::json& config);

// Reads all three under the one lock, so the parts agree. The `_locked` form expects the caller
// to hold the gateway files (a reader's hold is enough); the other takes a reader's hold itself.
nlohmann::json read_ai_snapshot_locked();
nlohmann::json read_ai_snapshot();

}  // namespace tolvane::models
