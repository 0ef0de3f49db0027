#include "ipc/event_batches.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>

namespace tolvane {
namespace {

using nlohmann::json;

// A stand-in for the GUI thread and the page: deliveries are recorded, and each stays pending
// until the test lets the page finish it.
class FakePage {
 public:
  FakePage()
      : batches_([this](std::function<void()> job) { boost::asio::post(gui_, std::move(job)); },
                 [this](std::string batch, std::function<void()> done) {
                   std::lock_guard lock(mu_);
                   delivered_.push_back(json::parse(batch));
                   pending_ = std::move(done);
                   changed_.notify_all();
                 },
                 [](std::string_view event) { return event != "unheard"; }),
        thread_([this] { gui_.run(); }) {}
  ~FakePage() {
    guard_.reset();
    thread_.join();
  }

  void emit(const std::string& event, json payload) {
    batches_.push(event, json{{"event", event}, {"payload", std::move(payload)}}.dump());
  }

  // Waits for delivery number `count`.
  json delivered(std::size_t count) {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return delivered_.size() >= count; }));
    return delivered_.size() < count ? json(nullptr) : delivered_[count - 1];
  }

  // The page has run the pending delivery.
  void finish() {
    std::unique_lock lock(mu_);
    if (pending_) boost::asio::post(gui_, std::exchange(pending_, nullptr));
  }

  std::size_t deliveries() {
    std::lock_guard lock(mu_);
    return delivered_.size();
  }

 private:
  boost::asio::io_context gui_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_ =
      boost::asio::make_work_guard(gui_);
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<json> delivered_;
  std::function<void()> pending_;
  EventBatches batches_;
  std::thread thread_;
};

json message(const std::string& event, int n) {
  return {{"event", event}, {"payload", n}};
}

TEST(EventBatches, EventsGatheredWhileADeliveryIsPendingGoTogetherInOrder) {
  FakePage page;
  page.emit("a", 0);
  // Held by the page: everything emitted meanwhile, from several threads, waits for it.
  EXPECT_EQ(page.delivered(1), json::array({message("a", 0)}));
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) page.emit("b", i);
  });
  for (int i = 1; i <= 100; ++i) page.emit(i % 10 == 0 ? "unheard" : "a", i);
  other.join();
  EXPECT_EQ(page.deliveries(), 1u);
  page.finish();
  json second = page.delivered(2);
  // Unheard events are left out; each thread's events keep their order.
  std::vector<int> a, b;
  for (const auto& m : second) {
    ASSERT_NE(m["event"], "unheard");
    (m["event"] == "a" ? a : b).push_back(m["payload"]);
  }
  EXPECT_EQ(a.size(), 90u);
  EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
  EXPECT_EQ(b.size(), 100u);
  EXPECT_TRUE(std::is_sorted(b.begin(), b.end()));
  EXPECT_EQ(page.deliveries(), 2u);

  // Only unheard events: no call at all, and the next event still goes out.
  page.finish();
  page.emit("unheard", 0);
  page.emit("a", 101);
  EXPECT_EQ(page.delivered(3), json::array({message("a", 101)}));
  page.finish();
}

// A backlog of large frames goes out in several calls, so no script the page runs (nor the copy
// of it this thread makes) grows with the backlog; a message larger than the bound goes alone.
TEST(EventBatches, ABacklogGoesOutInCallsOfBoundedSize) {
  FakePage page;
  page.emit("a", 0);
  page.delivered(1);
  const std::string quarter(EventBatches::kBatchBytes / 4, 'q');
  const std::string huge(EventBatches::kBatchBytes * 2, 'h');
  std::vector<json> sent;
  for (int i = 0; i < 7; ++i) sent.push_back(quarter + std::to_string(i));
  sent.push_back(huge);
  sent.push_back("small");
  for (const auto& payload : sent) page.emit("a", payload);
  std::vector<std::size_t> sizes;
  std::vector<json> received;
  for (std::size_t n = 2; received.size() < sent.size() && n < 20; ++n) {
    page.finish();
    json batch = page.delivered(n);
    ASSERT_TRUE(batch.is_array());
    sizes.push_back(batch.size());
    for (const auto& m : batch) received.push_back(m["payload"]);
  }
  page.finish();
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3, 1, 1, 1}));
  EXPECT_EQ(received, sent);
}

}  // namespace
}  // namespace tolvane
