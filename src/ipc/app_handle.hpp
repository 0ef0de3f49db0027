#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace tolvane {

// What command bodies may do to the running application. The GTK shell
// implements it; tests use a recording fake. Callable from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Ends the event loop; the exit steps run and the process ends with `code`.
  virtual void request_exit(int code) = 0;

  // Sends a native event to the main window's page, in call order.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;

  virtual void show_main_window() = 0;
};

}  // namespace tolvane
