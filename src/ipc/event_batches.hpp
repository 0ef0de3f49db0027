#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane {

// Native events on their way to the page. Emitted from any thread; delivered on the GUI thread
// in emit order, and those that gather while a delivery is pending go in one call, as a JSON
// array of their messages. One script call per event would cost the page a call each.
class EventBatches {
 public:
  // Messages of one call, unless a single one is larger. A backlog of large gateway frames
  // otherwise went out as one script of many megabytes: each copy of it (here, in the engine, in
  // the page) touched fresh memory, and the page saw nothing until the whole of it was parsed.
  static constexpr std::size_t kBatchBytes = std::size_t{1} << 20;

  // Runs a job on the GUI thread.
  using Post = std::function<void(std::function<void()>)>;
  // Hands a batch to the page; `done` runs on the GUI thread once the page has run it.
  using Deliver = std::function<void(std::string batch, std::function<void()> done)>;
  // On the GUI thread: whether the page listens to this event.
  using Wanted = std::function<bool(std::string_view event)>;

  EventBatches(Post post, Deliver deliver, Wanted wanted)
      : post_(std::move(post)), deliver_(std::move(deliver)), wanted_(std::move(wanted)) {}

  // Any thread. `message` is the event's JSON text.
  void push(std::string_view event, std::string message);

 private:
  void deliver_pending();

  Post post_;
  Deliver deliver_;
  Wanted wanted_;
  std::mutex mu_;
  std::deque<std::pair<std::string, std::string>> pending_;
  // A delivery is posted, or running in the page: later events wait and join the next batch.
  bool busy_ = false;
};

}  // namespace tolvane
