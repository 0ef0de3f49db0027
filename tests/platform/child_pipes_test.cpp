#include "platform/child_pipes.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

namespace tolvane::platform {
namespace {

struct Read {
  std::vector<std::string> lines;
  int ends = 0;
};

// Runs `script` under /bin/sh and reads its standard output to the end on an io_context.
Read read_output_of(const std::string& script) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  options.stdout_target.mode = OutputMode::Capture;
  auto child = ChildProcess::spawn(options);
  EXPECT_TRUE(child) << child.message();
  Read read;
  if (!child) return read;
  boost::asio::io_context io;
  read_pipe_lines(
      io.get_executor(), child->take_stdout_fd(),
      [&](std::string line) { read.lines.push_back(std::move(line)); }, [&] { ++read.ends; });
  io.run();
  child->wait();
  return read;
}

TEST(ChildPipes, LinesKeepEmptyOnesAndTheUnfinishedLastOneWithBadBytesReplaced) {
  auto read = read_output_of("printf 'a\\r\\n\\nb\\377\\r\\n'; sleep 0.2; printf 'x\\ny\\r'");
  EXPECT_EQ(read.lines, (std::vector<std::string>{"a", "", "b\xEF\xBF\xBD", "x", "y"}));
  EXPECT_EQ(read.ends, 1);
}

TEST(ChildPipes, ReadsEverythingWhateverItHolds) {
  // More than any pipe buffer, with NULs and no line feed at all: the writer must not block.
  auto read = read_output_of("head -c 300000 /dev/zero");
  ASSERT_EQ(read.lines.size(), 1u);
  EXPECT_EQ(read.lines[0], std::string(300000, '\0'));
  EXPECT_EQ(read.ends, 1);
}

TEST(ChildPipes, ExitBySignalReportsOneHundredTwentyEightPlusTheSignal) {
  EXPECT_EQ(exit_code_of({.code = 3, .signal = std::nullopt}), 3);
  EXPECT_EQ(exit_code_of({.code = std::nullopt, .signal = 15}), 143);
}

}  // namespace
}  // namespace tolvane::platform
