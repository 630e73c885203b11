// The built program on committed vectors: output pacing, a sequence change at an IDR picture,
// and streams that end in a broken slice.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/BitWriter.h"
#include "support/Md5.h"
#include "support/NalBuilders.h"

namespace {

using rvtest::Bytes;

const std::string kData = RAVELIN_TEST_DATA;

Bytes readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> expectedMd5s(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string index, md5; in >> index >> md5;)
    out.push_back(md5);
  return out;
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
    n++;
  return n;
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_base = ::testing::TempDir() + "ravelin_ctl_" + info->name();
  }
  void TearDown() override {
    for (const char* ext : {".264", ".yuv", ".out", ".err"})
      std::remove((m_base + ext).c_str());
  }
  // Runs the program on stream; returns the exit code as main returned it.
  int run(const std::string& stream, const std::string& extra = "") {
    const std::string cmd = std::string("'") + RAVELIN_BINARY + "' '" + stream + "' '" + m_base + ".yuv' " + extra +
                            " >'" + m_base + ".out' 2>'" + m_base + ".err'";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status));
    const Bytes out = readAll(m_base + ".out");
    m_stdout.assign(out.begin(), out.end());
    m_yuv = readAll(m_base + ".yuv");
    return static_cast<signed char>(WEXITSTATUS(status));
  }
  std::string writeStream(const std::vector<Bytes>& units) {
    rvtest::AnnexBStream s;
    for (const Bytes& u : units) s.add(u);
    EXPECT_TRUE(s.writeFile(m_base + ".264"));
    return m_base + ".264";
  }
  std::string frameMd5(size_t i, size_t frameSize) const { return rvtest::md5Hex(m_yuv.data() + i * frameSize, frameSize); }
  // Every written frame is a whole picture and equals the expected picture of its index.
  void expectWholeExpectedPictures(const std::vector<std::string>& expected, size_t frameSize) {
    ASSERT_EQ(0u, m_yuv.size() % frameSize);
    const size_t n = m_yuv.size() / frameSize;
    ASSERT_LE(n, expected.size());
    for (size_t i = 0; i < n; i++) EXPECT_EQ(expected[i], frameMd5(i, frameSize)) << "frame " << i;
  }

  std::string m_base, m_stdout;
  Bytes m_yuv;
};

struct Vector {
  const char* name;
  uint32_t width, height;
  std::string stream() const { return kData + "/vectors/" + name + ".264"; }
  std::vector<std::string> md5s() const { return expectedMd5s(kData + "/vectors/" + name + ".md5"); }
  size_t frameSize() const { return size_t{width} * height * 3 / 2; }
};

const Vector kIppp = {"baseline_cavlc_ippp_ref1_176x144", 176, 144};
const Vector kPyramid = {"main_cavlc_b_pyramid_176x144", 176, 144};

TEST_F(Program, MaxPocDiffBelowThePocStepRepeatsFrames) {
  // Both vectors step the POC by 2 from one output picture to the next (POC type 2 with
  // frame_num, POC type 0 with x264's lsb steps).
  struct Case {
    Vector v;
    int maxPocDiff;
    int repeats;  // ceil(2 / D) - 1 copies before every picture but the first
  };
  const Case cases[] = {{kIppp, 1, 1}, {kPyramid, 1, 1}, {kIppp, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.v.name) + " MaxPocDiff " + std::to_string(c.maxPocDiff));
    ASSERT_EQ(0, run(c.v.stream(), std::to_string(c.maxPocDiff)));
    const std::vector<std::string> expected = c.v.md5s();
    const size_t n = expected.size();
    const size_t total = n + (n - 1) * c.repeats;
    ASSERT_EQ(total * c.v.frameSize(), m_yuv.size());
    EXPECT_EQ(static_cast<int>((n - 1) * c.repeats), countOf(m_stdout, "REPEAT FRAME\n"));
    EXPECT_NE(std::string::npos, m_stdout.find("\n " + std::to_string(total) + " frames decoded\n"));
    size_t written = 0;
    for (size_t i = 0; i < n; i++) {
      for (int k = 0; i > 0 && k < c.repeats; k++, written++)
        EXPECT_EQ(expected[i - 1], frameMd5(written, c.v.frameSize())) << "repeat before picture " << i;
      EXPECT_EQ(expected[i], frameMd5(written++, c.v.frameSize())) << "picture " << i;
    }
  }
}

TEST_F(Program, NewSequenceAtAnIdrPictureDecodesBitExactly) {
  // Second sequence: SPS/PPS id 15, POC type 2 and one reference frame after POC type 0 with
  // B-frames; expected pictures from ffmpeg.
  const std::string name = kData + "/built-control/sps_change_at_idr_176x144";
  ASSERT_EQ(0, run(name + ".264"));
  const std::vector<std::string> expected = expectedMd5s(name + ".md5");
  ASSERT_EQ(17u, expected.size());
  EXPECT_EQ(expected.size() * 176 * 144 * 3 / 2, m_yuv.size());
  expectWholeExpectedPictures(expected, size_t{176} * 144 * 3 / 2);
}

TEST_F(Program, UnusedSpsOfAnotherSizeLeavesTheSequenceAlone) {
  std::vector<Bytes> units = rvtest::splitAnnexB(readAll(kIppp.stream()));
  rvtest::SpsParams other;
  other.seq_parameter_set_id = 5;
  other.pic_width_in_mbs_minus1 = 3;
  other.pic_height_in_map_units_minus1 = 2;
  units.insert(units.begin() + 5, rvtest::buildSpsNal(other));  // after the second picture
  ASSERT_EQ(0, run(writeStream(units))) << m_stdout;
  EXPECT_EQ(kIppp.md5s().size() * kIppp.frameSize(), m_yuv.size());
  expectWholeExpectedPictures(kIppp.md5s(), kIppp.frameSize());
}

TEST_F(Program, LargerPictureAfterTheFirstSliceStopsDecoding) {
  std::vector<Bytes> units = rvtest::splitAnnexB(readAll(kIppp.stream()));
  rvtest::SpsParams larger;
  larger.seq_parameter_set_id = 5;
  larger.pic_width_in_mbs_minus1 = 21;
  larger.pic_height_in_map_units_minus1 = 17;
  units.insert(units.begin() + 5, rvtest::buildSpsNal(larger));
  EXPECT_EQ(-5, run(writeStream(units)));
  EXPECT_EQ(std::string::npos, m_stdout.find("frames decoded"));
  expectWholeExpectedPictures(kIppp.md5s(), kIppp.frameSize());
}

TEST_F(Program, BrokenSliceEndsWithExitCodeAndWholePicturesOnly) {
  const std::vector<Bytes> units = rvtest::splitAnnexB(readAll(kIppp.stream()));
  ASSERT_EQ(11u, units.size());  // SPS, PPS, SEI, IDR, 7 P pictures
  const size_t victim = 7;       // the fourth P picture
  struct Case {
    const char* name;
    std::vector<Bytes> units;
  };
  std::vector<Case> cases;
  {
    std::vector<Bytes> u(units.begin(), units.begin() + victim + 1);
    u.back().resize(u.back().size() / 2);
    cases.push_back({"truncated mid-slice", u});
  }
  {
    std::vector<Bytes> u = units;
    Bytes& s = u[victim];
    // A long run of zero bits in the RBSP (emulation prevention keeps it a single unit):
    // no variable-length code of the macroblock layer has that many leading zeros.
    const size_t at = s.size() / 3;
    Bytes zeros = {0xFF};
    for (int i = 0; i < 16; i++) zeros.insert(zeros.end(), {0x00, 0x00, 0x03});
    std::copy(zeros.begin(), zeros.end(), s.begin() + static_cast<std::ptrdiff_t>(at));
    cases.push_back({"zero run in a slice", u});
  }
  {
    std::vector<Bytes> u = units;
    Bytes& s = u[victim];
    for (size_t i = 8; i < s.size(); i += 5) s[i] ^= 0xFF;
    cases.push_back({"flipped bytes in a slice", u});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(-5, run(writeStream(c.units)));
    EXPECT_EQ(std::string::npos, m_stdout.find("frames decoded"));
    expectWholeExpectedPictures(kIppp.md5s(), kIppp.frameSize());
    EXPECT_LT(m_yuv.size() / kIppp.frameSize(), units.size() - 4);
  }
}

}  // namespace
