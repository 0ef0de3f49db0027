#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "common/result.hpp"
#include "platform/shell.hpp"

namespace tolvane::platform {

// Runs `job` where GTK may be used and gives its result. While the event loop runs on another
// thread the job is posted there and awaited; when no loop runs (set-up, or the GUI thread
// itself) it runs here. A loop that never picks the job up yields `timed_out`.
template <class T>
T call_on_gui(std::function<T()> job, T timed_out) {
  GMainContext* context = g_main_context_default();
  if (g_main_context_acquire(context)) {
    T result = job();
    g_main_context_release(context);
    return result;
  }
  auto done = std::make_shared<std::promise<T>>();
  std::future<T> answer = done->get_future();
  post_to_gui([job = std::move(job), done] { done->set_value(job()); });
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return timed_out;
  return answer.get();
}

inline Status gui_timeout() {
  return make_error("the window system did not answer in time");
}

}  // namespace tolvane::platform
