#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "platform/linux/shell_state.hpp"
#include "platform/shell.hpp"

namespace tolvane::platform {

// Runs a modal dialog on the GUI thread and waits, however long the user takes (the nested loop
// of gtk_dialog_run keeps the window responsive meanwhile). Gives `no_loop` when no event loop
// runs, or when it ends before the dialog was answered.
template <class T>
T run_modal_on_gui(std::function<T()> job, T no_loop) {
  if (g_main_context_is_owner(g_main_context_default())) return job();
  if (!g_shell.loop_running.load()) return no_loop;
  auto done = std::make_shared<std::promise<T>>();
  std::future<T> answer = done->get_future();
  post_to_gui([job = std::move(job), done] { done->set_value(job()); });
  while (answer.wait_for(std::chrono::milliseconds(250)) != std::future_status::ready) {
    if (!g_shell.loop_running.load()) return no_loop;
  }
  return answer.get();
}

}  // namespace tolvane::platform
