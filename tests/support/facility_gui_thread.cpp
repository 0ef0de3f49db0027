/*
 * Runs the GTK loop on one shared thread and offers a polling wait. Start and stop take the same
 * lock, and a joinable g_thread marks the loop as started.
 */
#include "support/facility_gui_thread.hpp"

#include <gtk/gtk.h>

#include <future>
#include <mutex>
#include <thread>

#include "platform/shell.hpp"

namespace tolvane::testing {
namespace {

std::mutex g_lock;
std::thread g_thread;

}  // namespace

bool start_gui_thread() {
  std::lock_guard guard(g_lock);
  if (g_thread.joinable()) return true;
  std::promise<bool> opened;
  std::future<bool> answer = opened.get_future();
  g_thread = std::thread([&opened] {
    if (!gtk_init_check(nullptr, nullptr)) {
      opened.set_value(false);
      return;
    }
    // Answer only once the loop owns the context, so callers post to a running loop.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) {
          static_cast<std::promise<bool>*>(data)->set_value(true);
          return G_SOURCE_REMOVE;
        },
        &opened, nullptr);
    gtk_main();
  });
  bool ok = answer.get();
  // Joining makes g_thread not joinable again, so a later call can retry.
  if (!ok) g_thread.join();
  return ok;
}

void stop_gui_thread() {
  std::lock_guard guard(g_lock);
  if (!g_thread.joinable()) return;
  // gtk_main_quit has to run on the loop's own thread, so it is posted there.
  platform::post_to_gui([] { gtk_main_quit(); });
  g_thread.join();
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so even a zero limit checks it once.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tolvane::testing
