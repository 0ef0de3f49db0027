/*
 * Checks the bounded queue between tunnel senders and their receiver without any socket. Senders
 * wait while it is full, the receiver polls without blocking and is told of changes through a wake
 * callback, and either side's leaving is visible to the other. The receiver still gets what was
 * queued when the senders leave, but not after an abort.
 */
#include "gateway/gateway_tunnel_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using SendResult = TunnelSender::SendResult;
using Poll = TunnelReceiver::Poll;

TunnelOutbound text(std::string t) {
  return {TunnelOutbound::Kind::Text, std::move(t)};
}

TEST(GatewayTunnelQueue, HoldsCapacityItemsThenMakesSendersWait) {
  auto [sender, receiver] = make_tunnel_queue(128);
  for (int i = 0; i < 128; ++i)
    ASSERT_EQ(sender.send(text(std::to_string(i)), 0ms), SendResult::Queued);
  // A send that timed out must leave nothing behind: the drain below finds "129th" once and then
  // an empty queue.
  EXPECT_EQ(sender.send(text("129th"), 20ms), SendResult::TimedOut);

  // Without a timeout the send waits for room, which the receive below makes. The result is the
  // same if the thread starts only after that.
  auto waiting = std::async(std::launch::async, [&] { return sender.send(text("129th")); });
  TunnelOutbound item;
  ASSERT_EQ(receiver.try_receive(item), Poll::Item);
  EXPECT_EQ(item.text, "0");
  EXPECT_EQ(waiting.get(), SendResult::Queued);

  // Order is arrival order, the late one last.
  for (int i = 1; i < 128; ++i) {
    ASSERT_EQ(receiver.try_receive(item), Poll::Item);
    EXPECT_EQ(item.text, std::to_string(i));
  }
  ASSERT_EQ(receiver.try_receive(item), Poll::Item);
  EXPECT_EQ(item.text, "129th");
  EXPECT_EQ(receiver.try_receive(item), Poll::Empty);
}

TEST(GatewayTunnelQueue, ClosedForTheReceiverOnceEverySenderIsGoneAndDrained) {
  auto [sender, receiver] = make_tunnel_queue(4);
  std::atomic<int> wakes{0};
  receiver.set_wake([&] { ++wakes; });
  std::optional<TunnelSender> copy = sender;
  ASSERT_EQ(copy->send(text("last words")), SendResult::Queued);
  { TunnelSender gone = std::move(sender); }
  TunnelOutbound item;
  EXPECT_EQ(receiver.try_receive(item), Poll::Item);
  EXPECT_EQ(receiver.try_receive(item), Poll::Empty) << "a copy still sends";
  // The send, and possibly other steps, have already woken the receiver, so the difference is
  // checked and not the total.
  int before = wakes;
  copy.reset();
  EXPECT_EQ(wakes, before + 1) << "the last sender leaving wakes the receiver";
  EXPECT_EQ(receiver.try_receive(item), Poll::Closed);
}

TEST(GatewayTunnelQueue, ClosedForSendersOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_tunnel_queue(1);
  ASSERT_EQ(sender.send(text("fills it")), SendResult::Queued);
  // Whether this send is already waiting or starts after the close, it must return Closed and not
  // hang on the full queue.
  auto blocked = std::async(std::launch::async, [&] { return sender.send(text("waits")); });
  receiver.close();
  EXPECT_EQ(blocked.get(), SendResult::Closed);
  EXPECT_EQ(sender.send(text("after")), SendResult::Closed);
}

TEST(GatewayTunnelQueue, AbortStopsTheReceiverAtOnce) {
  auto [sender, receiver] = make_tunnel_queue(8);
  std::atomic<int> wakes{0};
  receiver.set_wake([&] { ++wakes; });
  ASSERT_EQ(sender.send(text("pending")), SendResult::Queued);
  sender.abort();
  // One wake for the queued text and one for the abort.
  EXPECT_EQ(wakes, 2);
  EXPECT_TRUE(receiver.aborted());
  TunnelOutbound item;
  // Closed although "pending" was never taken: an abort discards what is queued, unlike the last
  // sender leaving.
  EXPECT_EQ(receiver.try_receive(item), Poll::Closed);
}

}  // namespace
}  // namespace tolvane
