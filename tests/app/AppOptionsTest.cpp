/*
 * Runs the command-line parser over a table of argument lists and compares the result code, the
 * text on standard output and, for accepted lines, the stored file names and POC limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/AppOptions.h"

namespace h264 {
namespace {

TEST(AppOptions, CommandLineTable) {
  struct Case {
    std::vector<const char*> args;
    Result result;
    int32_t maxPocDiff;
    bool usage;
  };
  // The optional number after the file names is read as a leading integer: spaces before it and
  // letters after it are tolerated, so 7x gives 7, while 0 and abc fail without the usage text.
  const Case cases[] = {
      {{"Ravelin", "in.264", "out.yuv"}, ErrOk, 1000, false},
      {{"Ravelin", "in.264", "out.yuv", "2"}, ErrOk, 2, false},
      {{"Ravelin", "in.264", "out.yuv", "  12"}, ErrOk, 12, false},
      {{"Ravelin", "in.264", "out.yuv", "-3"}, ErrOk, -3, false},
      {{"Ravelin", "in.264", "out.yuv", "7x"}, ErrOk, 7, false},
      {{"Ravelin", "in.264", "out.yuv", "0"}, ErrFailed, 0, false},
      {{"Ravelin", "in.264", "out.yuv", "abc"}, ErrFailed, 0, false},
      {{"Ravelin"}, ErrFailed, 0, true},
      {{"Ravelin", "in.264"}, ErrFailed, 0, true},
      {{"Ravelin", "in.264", "out.yuv", "2", "extra"}, ErrFailed, 0, true},
  };
  for (const Case& c : cases) {
    AppOptions options;
    ::testing::internal::CaptureStdout();
    const Result r = options.parseCommandLine(static_cast<int>(c.args.size()), c.args.data());
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const std::string label = c.args.size() > 3 ? c.args[3] : std::to_string(c.args.size()) + " args";
    EXPECT_EQ(c.result, r) << label;
    EXPECT_EQ(c.usage ? "usage: Ravelin BitstreamFile YuvOutputFile [MaxPocDiff]\n\n" : "", printed) << label;
    // The stored options are compared for accepted lines alone; the number in a failing row is not
    // checked.
    if (r == ErrOk) {
      EXPECT_EQ("in.264", options.m_cBitstreamFile);
      EXPECT_EQ("out.yuv", options.m_cYuvFile);
      EXPECT_EQ(c.maxPocDiff, options.m_iMaxPocDiff) << label;
    }
  }
}

}  // namespace
}  // namespace h264
