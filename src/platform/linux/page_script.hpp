#pragma once

#include <string>
#include <vector>

namespace tolvane::platform {

// The script injected into the top frame before any page script runs: it
// defines the page API only for the admitted origins. Native events arrive in
// batches, a JSON array of messages, through the non-writable `__TOLVANE_DELIVER__`.
std::string page_api_script(const std::vector<std::string>& origins);

}  // namespace tolvane::platform
