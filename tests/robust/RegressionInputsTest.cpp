// Runs the program on every minimised input that once crashed it: each must end with
// success or the decode stage's code (-5), never a crash or a sanitizer abort.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<std::string> regressionInputs() {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(std::string(RAVELIN_TEST_DATA) + "/regress"))
    if (e.path().extension() == ".264") files.push_back(e.path().string());
  return files;
}

TEST(RegressionInputs, EndCleanly) {
  const auto inputs = regressionInputs();
  ASSERT_FALSE(inputs.empty());
  const std::string out = ::testing::TempDir() + "ravelin_regress.yuv";
  for (const auto& in : inputs) {
    const std::string cmd = std::string("\"") + RAVELIN_BINARY + "\" \"" + in + "\" \"" + out + "\" >/dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << in;
    const int code = static_cast<signed char>(WEXITSTATUS(status));
    EXPECT_TRUE(code == 0 || code == -5) << in << " exit " << code;
  }
  std::remove(out.c_str());
}

}  // namespace
