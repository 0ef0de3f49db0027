#include "platform/linux/ipc_body.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::platform {
namespace {

// A stream over `size` bytes, as WebKit hands a call's body over; it tells how far it was read.
class BodyStream {
 public:
  explicit BodyStream(size_t size) : text_(size, 'x') {
    stream_ = g_memory_input_stream_new_from_data(text_.data(), static_cast<gssize>(size), nullptr);
  }
  ~BodyStream() { g_object_unref(stream_); }
  GInputStream* get() { return stream_; }
  goffset consumed() { return g_seekable_tell(G_SEEKABLE(stream_)); }

 private:
  std::string text_;
  GInputStream* stream_;
};

TEST(IpcBody, ReadsUpToTheLimitAndRefusesMoreWithoutCopyingIt) {
  constexpr size_t kLimit = 1u << 20;
  BodyStream exact(kLimit);
  auto body = read_ipc_body(exact.get(), std::nullopt, kLimit);
  ASSERT_TRUE(body) << body.message();
  EXPECT_EQ(body->size(), kLimit);

  BodyStream huge(8 * kLimit);
  auto refused = read_ipc_body(huge.get(), std::nullopt, kLimit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "IPC call body larger than 1048576 bytes");
  // Reading stopped one buffer past the limit, not at the end.
  EXPECT_LE(huge.consumed(), static_cast<goffset>(kLimit + 65536));

  // A declared length over the limit is refused before a byte is read.
  BodyStream declared(8 * kLimit);
  EXPECT_FALSE(read_ipc_body(declared.get(), 8 * kLimit, kLimit));
  EXPECT_EQ(declared.consumed(), 0);

  auto none = read_ipc_body(nullptr, std::nullopt, kLimit);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
}

TEST(IpcBody, ContentLengthIsDigitsOnly) {
  EXPECT_EQ(parse_content_length("71303168"), 71303168u);
  EXPECT_EQ(parse_content_length("0"), 0u);
  for (const char* bad : {"", " 12", "12 ", "-1", "1e3", "99999999999999999999999"}) {
    EXPECT_EQ(parse_content_length(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(parse_content_length(nullptr), std::nullopt);
}

}  // namespace
}  // namespace tolvane::platform
