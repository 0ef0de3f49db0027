#pragma once

#include <gio/gio.h>

#include <string>

#include "common/result.hpp"

namespace tolvane::platform {

// The error's text (freed here), or "unknown error" when there is none.
std::string take_gerror_message(GError* error);

// A fresh connection to `bus` (the caller unrefs it), so a bus that restarted or moved is found
// again. The error says why none could be had: no address, or nobody listening there.
Result<GDBusConnection*> connect_to_bus(GBusType bus);

}  // namespace tolvane::platform
