/*
 * Queues event messages and hands them to the page one batch at a time. The push that finds busy_
 * unset posts a delivery, and each delivery's done callback starts the next until the queue is
 * empty. The flag is cleared under the lock that push takes, so an event is either seen by the
 * running chain or starts a new one.
 */
#include "ipc/event_batches.hpp"

namespace tolvane {

void EventBatches::push(std::string_view event, std::string message) {
  {
    std::lock_guard lock(mu_);
    pending_.emplace_back(std::string(event), std::move(message));
    if (std::exchange(busy_, true)) return;
  }
  post_([this] { deliver_pending(); });
}

void EventBatches::deliver_pending() {
  for (;;) {
    std::vector<std::pair<std::string, std::string>> taken;
    {
      std::lock_guard lock(mu_);
      if (pending_.empty()) {
        busy_ = false;
        return;
      }
      std::size_t bytes = 0;
      auto end = pending_.begin();
      // The first message is taken whatever its size, or an oversized one would block the queue.
      // With 600 KiB and 500 KiB pending, the second waits, as 1100 KiB exceeds the 1024 KiB
      // limit.
      while (end != pending_.end() &&
             (end == pending_.begin() || bytes + end->second.size() <= kBatchBytes)) {
        bytes += end->second.size();
        ++end;
      }
      taken.assign(std::make_move_iterator(pending_.begin()), std::make_move_iterator(end));
      pending_.erase(pending_.begin(), end);
    }
    std::size_t size = 2;
    for (const auto& item : taken) size += item.second.size() + 1;
    std::string batch;
    batch.reserve(size);
    batch += '[';
    for (const auto& [event, message] : taken) {
      if (!wanted_(event)) continue;
      if (batch.size() > 1) batch += ',';
      batch += message;
    }
    // Nobody listens to this batch. Without a delivery no done callback would come, so the loop
    // itself moves on.
    if (batch.size() == 1) continue;
    batch += ']';
    deliver_(std::move(batch), [this] { deliver_pending(); });
    return;
  }
}

}  // namespace tolvane
