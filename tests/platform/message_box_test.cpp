/*
 * Drives a real message box and the real clipboard on the GUI thread while the test body waits on
 * its own thread. Each GTK call is posted to that thread, and a promise carries the answer back.
 * For the box, a timer is queued first and then show() is called; the timer finds the box on
 * screen, notes its texts and answers it, which lets show() return. The suite starts the GUI
 * thread once and stops it after the last test, so without a display the suite fails in its setup.
 */
#include "platform/message_box.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>
#include <string>

#include "platform/clipboard.hpp"
#include "platform/shell.hpp"
#include "support/facility_gui_thread.hpp"

namespace tolvane::platform {
namespace {

struct SeenBox {
  std::string title;
  std::string text;
  std::string accept;
  std::string dismiss;
};

// A response without a button, or a button without a label, gives an empty string, so the
// comparison in the test fails instead of a null reaching std::string.
std::string button_label(GtkDialog* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
  const char* label = button != nullptr ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
  return label != nullptr ? label : "";
}

// Shows the box on the GUI thread and answers it as a user would: the accepting button, or
// closing the window. Gives what the box showed and what show() answered.
std::pair<SeenBox, bool> show_and_answer(const MessageBoxRequest& request, bool accept) {
  struct Run {
    bool accept;
    SeenBox seen;
  } run{accept, {}};
  std::promise<bool> answered;
  // Capturing by reference, and handing the timer a pointer to run, is sound because this function
  // stays blocked on the future until show() has returned.
  post_to_gui([&] {
    // Must be queued before show(), which holds the GUI thread until the box is answered; the
    // timer fires from the loop running meanwhile.
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          auto* run = static_cast<Run*>(data);
          GList* windows = gtk_window_list_toplevels();
          GtkWidget* box = nullptr;
          for (GList* w = windows; w != nullptr; w = w->next) {
            if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
              box = GTK_WIDGET(w->data);
            }
          }
          g_list_free(windows);
          // The box is not up yet, so the timer stays and looks again 50 ms later.
          if (box == nullptr) return G_SOURCE_CONTINUE;
          gchar* text = nullptr;
          g_object_get(box, "text", &text, nullptr);
          // Read before answering, since the response may take the box and its strings away.
          run->seen = {gtk_window_get_title(GTK_WINDOW(box)), text != nullptr ? text : "",
                       button_label(GTK_DIALOG(box), GTK_RESPONSE_ACCEPT),
                       button_label(GTK_DIALOG(box), GTK_RESPONSE_CANCEL)};
          g_free(text);
          if (run->accept) {
            gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_ACCEPT);
          } else {
            gtk_window_close(GTK_WINDOW(box));
          }
          return G_SOURCE_REMOVE;
        },
        &run);
    answered.set_value(message_boxes().show(request));
  });
  bool result = answered.get_future().get();
  return {run.seen, result};
}

class GtkFacilities : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(testing::start_gui_thread()) << "needs a display"; }
  static void TearDownTestSuite() { testing::stop_gui_thread(); }
};

TEST_F(GtkFacilities, MessageBoxShowsItsTextsAndTellsWhichWayItWasClosed) {
  const MessageBoxRequest request{MessageIcon::Info, "需要 LibreOffice", "第一段。\n\n第二段。",
                                  "打开下载页", "稍后_later"};
  auto [seen, accepted] = show_and_answer(request, true);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(seen.title, "需要 LibreOffice");
  EXPECT_EQ(seen.text, "第一段。\n\n第二段。");
  EXPECT_EQ(seen.accept, "打开下载页");
  EXPECT_EQ(seen.dismiss, "稍后__later");  // shown as written, not as a mnemonic
  auto closed = show_and_answer(request, false);
  EXPECT_FALSE(closed.second);
}

TEST_F(GtkFacilities, ClipboardHoldsTheTextForOtherReaders) {
  const std::string text = "a.md\nPath: /tmp/a.md\nfile:///tmp/a.md";
  ASSERT_TRUE(write_clipboard_text(text));
  std::promise<std::string> read;
  post_to_gui([&] {
    gchar* held = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    // Null means the clipboard offered no text; it becomes an empty string, which the comparison
    // reports.
    read.set_value(held != nullptr ? held : "");
    g_free(held);
  });
  EXPECT_EQ(read.get_future().get(), text);
}

}  // namespace
}  // namespace tolvane::platform
