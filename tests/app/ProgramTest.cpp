/*
 * Runs the built decoder through the shell and checks what a caller sees: exit code, standard
 * output and standard error. Arguments come from sample files or from bytes written into the
 * test's own directory. run() redirects both output streams to files there and text() reads them
 * back, so text() shows the latest run only.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "TempFiles.h"

namespace h264 {
namespace {

// Runs the built program; returns its exit code as the signed value main returned.
class Program : public TempFiles {
 protected:
  int run(const std::string& args) {
    // The shell splits args, so paths inside it must arrive already quoted, as sample() and out()
    // return them.
    const std::string cmd = std::string("'") + RAVELIN_BINARY + "' " + args + " >'" + path("stdout") + "' 2>'" +
                            path("stderr") + "'";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status));
    // An exit status carries only the low eight bits of main's value: -2 arrives as 254, and the
    // cast turns it back into -2.
    return static_cast<signed char>(WEXITSTATUS(status));
  }
  std::string text(const char* name) {
    const std::vector<uint8_t> bytes = readAll(path(name));
    return std::string(bytes.begin(), bytes.end());
  }
  static std::string sample(const char* name) { return std::string("'") + RAVELIN_TEST_DATA + "/sample/" + name + "'"; }
  std::string out() const { return "'" + path("out.yuv") + "'"; }
};

const char kBanner[] = "\nRavelin Decoder (revision 3.1)\n\n";

TEST_F(Program, ParameterSetsOnly) {
  EXPECT_EQ(0, run(sample("params-only.264") + " " + out()));
  EXPECT_EQ(std::string(kBanner) + "\n 0 frames decoded\n", text("stdout"));
  EXPECT_EQ("", text("stderr"));
}

TEST_F(Program, StreamWithSlicesRunsToTheEnd) {
  EXPECT_EQ(0, run(sample("testsrc-64x48-2f.264") + " " + out() + " 2"));
}

TEST_F(Program, CommandLineRejected) {
  EXPECT_EQ(-2, run(""));
  EXPECT_NE(std::string::npos, text("stdout").find("BitstreamFile YuvOutputFile [MaxPocDiff]\n\n"));
  EXPECT_EQ(-2, run("a b c d"));
  EXPECT_NE(std::string::npos, text("stdout").find("usage: "));
  for (const char* arg : {"0", "abc"}) {
    EXPECT_EQ(-2, run(sample("params-only.264") + " " + out() + " " + arg)) << arg;
    EXPECT_EQ(kBanner, text("stdout")) << arg;  // no usage text
  }
}

TEST_F(Program, ExitCodesPerStage) {
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
    bool unwritableOutput;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"missing input", {}, false, -4, "failed to open input bitstream file "},
      {"unwritable output", {0, 0, 0, 1, 0x09, 0xF0}, true, -4, "failed to open YUV output file "},
      {"empty input", {0}, false, -4, ""},
      {"garbage start code", {0x47, 0x40, 0x11, 0x10, 0x00}, false, -5, ""},
      {"unsupported unit type (filler data)", {0, 0, 0, 1, 0x0C, 0xFF, 0x80}, false, -5, ""},
      {"access unit delimiter, end of stream", {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x0B}, false, 0, ""},
  };
  for (const Case& c : cases) {
    std::string input = path("missing.264");
    // The stream's size picks the input: no bytes leaves the path of a file this test does not
    // write, one byte stands for an empty file, and longer streams are written as they are.
    if (c.stream.size() == 1)
      input = write("empty.264", {});
    else if (!c.stream.empty())
      input = write("in.264", c.stream);
    const std::string output = c.unwritableOutput ? path("no/dir/out.yuv") : path("out.yuv");
    EXPECT_EQ(c.code, run("'" + input + "' '" + output + "'")) << c.name;
    // Position 0 means standard error starts with the message. An empty message matches any text,
    // so those cases put no condition on it.
    EXPECT_EQ(0u, text("stderr").find(c.message)) << c.name;
    if (c.code == -5) {
      EXPECT_EQ(std::string::npos, text("stdout").find("frames decoded")) << c.name;
    }
  }
}

}  // namespace
}  // namespace h264
