#include "files/commands.hpp"

#include "files/workspace_identity.hpp"

namespace tolvane::files::commands {

Answer read_workspace_identity(const CallArgs&, CommandContext&) {
  return files::read_workspace_identity();
}

}  // namespace tolvane::files::commands
