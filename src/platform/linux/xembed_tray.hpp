#pragma once

namespace tolvane::platform {

// Whether an XEmbed tray manages the default screen. Without a StatusNotifier watcher the
// indicator falls back to an XEmbed status icon, which is seen only there. GUI thread.
bool xembed_tray_present();

}  // namespace tolvane::platform
