#include "files/commands.hpp"

#include "files/external_link.hpp"
#include "files/workspace_identity.hpp"
#include "platform/open_default.hpp"

namespace tolvane::files::commands {

Answer read_workspace_identity(const CallArgs&, CommandContext&) {
  return files::read_workspace_identity();
}

Answer shell_open_external_url(const CallArgs& args, CommandContext&) {
  auto url = args.text("url");
  if (!url) return url.error();
  return open_external_url(*url, platform::open_uri_with_default_handler);
}

}  // namespace tolvane::files::commands
