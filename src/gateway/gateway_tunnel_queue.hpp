#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// The outgoing queue of one tunnel: bounded, many senders, one receiver (the pump).
namespace tolvane {

struct TunnelOutbound {
  enum class Kind { Text, Close };
  Kind kind = Kind::Text;
  std::string text;
};

namespace detail {
struct TunnelQueueState;
}

class TunnelReceiver;

// A sending half. Copies share the queue; the receiver sees the queue closed once every
// sending half is gone.
class TunnelSender {
 public:
  TunnelSender(const TunnelSender& other);
  TunnelSender& operator=(const TunnelSender& other);
  TunnelSender(TunnelSender&& other) noexcept;
  TunnelSender& operator=(TunnelSender&& other) noexcept;
  ~TunnelSender();

  enum class SendResult { Queued, Closed, TimedOut };

  // Queues `item`, waiting while the queue is full: without a limit, or up to `limit`.
  // Closed once the receiver is gone (also when that happens during the wait).
  SendResult send(TunnelOutbound item,
                  std::optional<std::chrono::milliseconds> limit = std::nullopt) const;

  // Tells the receiver to stop at once, whatever is still queued.
  void abort() const;

 private:
  friend std::pair<TunnelSender, TunnelReceiver> make_tunnel_queue(std::size_t capacity);
  explicit TunnelSender(std::shared_ptr<detail::TunnelQueueState> state);
  void release();

  std::shared_ptr<detail::TunnelQueueState> state_;
};

// The receiving half. Dropping it closes the queue for every sender and discards what waits.
class TunnelReceiver {
 public:
  TunnelReceiver(TunnelReceiver&& other) noexcept;
  TunnelReceiver& operator=(TunnelReceiver&& other) noexcept;
  TunnelReceiver(const TunnelReceiver&) = delete;
  TunnelReceiver& operator=(const TunnelReceiver&) = delete;
  ~TunnelReceiver();

  enum class Poll { Item, Empty, Closed };
  // Takes the oldest item without waiting. Closed when every sender is gone and nothing is
  // left, or when a sender aborted.
  Poll try_receive(TunnelOutbound& item);

  // Whether a sender asked the receiver to stop at once.
  bool aborted() const;

  // Called, from whatever thread caused it, when an item arrives, the last sender leaves or a
  // sender aborts. Must not block.
  void set_wake(std::function<void()> wake);

  // Drops the receiving half now (the object stays, empty).
  void close();

 private:
  friend std::pair<TunnelSender, TunnelReceiver> make_tunnel_queue(std::size_t capacity);
  explicit TunnelReceiver(std::shared_ptr<detail::TunnelQueueState> state);

  std::shared_ptr<detail::TunnelQueueState> state_;
};

std::pair<TunnelSender, TunnelReceiver> make_tunnel_queue(std::size_t capacity);

}  // namespace tolvane
