#pragma once

#include <mutex>

namespace tolvane {

// One plugin install at a time, whoever starts it (the plugin manager, the Feishu/Lark set-up):
// two installs at once would both rewrite openclaw.json and race in the extensions folder.
std::mutex& install_mutex();

}  // namespace tolvane
