/*
 * Gives each test its own directory under the gtest temp directory, with helpers to build paths,
 * write bytes and read them back. SetUp sets the directory name, so a derived fixture with its own
 * SetUp calls this one before path() or write().
 */
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace h264 {

// Files in a fresh directory below the test temp directory, one per test.
class TempFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_dir = ::testing::TempDir() + "ravelin_" + info->test_suite_name() + "_" + info->name();
    std::remove((m_dir + "/out.yuv").c_str());
    std::string cmd = "mkdir -p '" + m_dir + "'";
    ASSERT_EQ(0, std::system(cmd.c_str()));
  }
  std::string path(const std::string& name) const { return m_dir + "/" + name; }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path(name);
  }
  // A file that cannot be opened gives an empty vector, just as an empty file does.
  static std::vector<uint8_t> readAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string m_dir;
};

}  // namespace h264
