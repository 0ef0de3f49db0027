/*
 * Implements a bounded queue whose sending and receiving halves share one mutex-guarded state.
 * Senders block on a condition variable while the queue is full; the receiver never blocks but
 * polls, and learns through its wake callback when polling again is worthwhile. The sender count
 * tells the receiver when no more items can come, and a flag tells senders that the receiver has
 * gone.
 */
#include "gateway/gateway_tunnel_queue.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace tolvane {
namespace detail {

struct TunnelQueueState {
  explicit TunnelQueueState(std::size_t cap) : capacity(cap) {}

  std::mutex mu;
  std::condition_variable room;
  std::deque<TunnelOutbound> items;
  std::size_t capacity;
  // Starts at 1 for the sender that make_tunnel_queue builds, because that constructor does not
  // count itself.
  std::size_t senders = 1;
  bool receiver_gone = false;
  bool aborted = false;
  std::function<void()> wake;
};

}  // namespace detail

namespace {

// The wake callback runs outside the queue's lock so it may post to another thread freely.
void call(const std::function<void()>& wake) {
  if (wake) wake();
}

}  // namespace

TunnelSender::TunnelSender(std::shared_ptr<detail::TunnelQueueState> state)
    : state_(std::move(state)) {}

TunnelSender::TunnelSender(const TunnelSender& other) : state_(other.state_) {
  if (state_) {
    std::lock_guard lock(state_->mu);
    ++state_->senders;
  }
}

TunnelSender& TunnelSender::operator=(const TunnelSender& other) {
  if (this != &other) {
    // The copy is counted before the old state is released, so assigning between two senders of
    // one queue goes 2, 3, 2 and never touches 0, which would report the queue closed.
    TunnelSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// The count stays as it is: the moved-from sender holds no state, so its release does nothing.
TunnelSender::TunnelSender(TunnelSender&& other) noexcept : state_(std::move(other.state_)) {}

TunnelSender& TunnelSender::operator=(TunnelSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

TunnelSender::~TunnelSender() {
  release();
}

void TunnelSender::release() {
  if (!state_) return;
  std::function<void()> wake;
  {
    std::lock_guard lock(state_->mu);
    if (--state_->senders == 0) wake = state_->wake;
  }
  state_.reset();
  call(wake);
}

TunnelSender::SendResult TunnelSender::send(TunnelOutbound item,
                                            std::optional<std::chrono::milliseconds> limit) const {
  if (!state_) return SendResult::Closed;
  std::function<void()> wake;
  {
    std::unique_lock lock(state_->mu);
    // With capacity 2 and two items queued a sender waits; one receive leaves 1 < 2 and lets it
    // in. A capacity of 0 admits nothing.
    auto ready = [&] { return state_->receiver_gone || state_->items.size() < state_->capacity; };
    if (limit) {
      if (!state_->room.wait_for(lock, *limit, ready)) return SendResult::TimedOut;
    } else {
      state_->room.wait(lock, ready);
    }
    if (state_->receiver_gone) return SendResult::Closed;
    state_->items.push_back(std::move(item));
    wake = state_->wake;
  }
  // This copy of the callback may still run after the receiver has closed or replaced it, so
  // whatever it captures must outlive the receiver.
  call(wake);
  return SendResult::Queued;
}

void TunnelSender::abort() const {
  if (!state_) return;
  std::function<void()> wake;
  {
    std::lock_guard lock(state_->mu);
    state_->aborted = true;
    wake = state_->wake;
  }
  call(wake);
}

TunnelReceiver::TunnelReceiver(std::shared_ptr<detail::TunnelQueueState> state)
    : state_(std::move(state)) {}

TunnelReceiver::TunnelReceiver(TunnelReceiver&& other) noexcept : state_(std::move(other.state_)) {}

TunnelReceiver& TunnelReceiver::operator=(TunnelReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

TunnelReceiver::~TunnelReceiver() {
  close();
}

void TunnelReceiver::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    state_->receiver_gone = true;
    state_->items.clear();
    state_->wake = nullptr;
  }
  // Wakes all waiting senders, since each must return Closed, whereas a receive frees room for
  // just one.
  state_->room.notify_all();
  state_.reset();
}

TunnelReceiver::Poll TunnelReceiver::try_receive(TunnelOutbound& item) {
  if (!state_) return Poll::Closed;
  {
    std::lock_guard lock(state_->mu);
    // Checked before the items, so an abort overtakes them; when the senders merely leave, what is
    // queued is still delivered first.
    if (state_->aborted) return Poll::Closed;
    if (state_->items.empty()) return state_->senders == 0 ? Poll::Closed : Poll::Empty;
    item = std::move(state_->items.front());
    state_->items.pop_front();
  }
  state_->room.notify_one();
  return Poll::Item;
}

bool TunnelReceiver::aborted() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->aborted;
}

void TunnelReceiver::set_wake(std::function<void()> wake) {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  // Items queued earlier do not trigger the new callback, so the receiver has to poll once after
  // setting it.
  state_->wake = std::move(wake);
}

std::pair<TunnelSender, TunnelReceiver> make_tunnel_queue(std::size_t capacity) {
  auto state = std::make_shared<detail::TunnelQueueState>(capacity);
  return {TunnelSender(state), TunnelReceiver(state)};
}

}  // namespace tolvane
