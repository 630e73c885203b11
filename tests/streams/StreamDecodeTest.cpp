// Decodes every committed vector, conformance and built stream with the program and compares
// every output frame's MD5 (in output order) and the frame count with the expected files, which
// come from an independent decoder (ffmpeg).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <unistd.h>
#include <vector>

#include "common/Revision.h"
#include "support/BitWriter.h"
#include "support/Md5.h"

namespace {

const std::string kData = RAVELIN_TEST_DATA;

// Every stream must decode bit-exactly, except the ones listed here while their fault is open.
enum class Outcome { BitExact, KnownMismatch };
const std::map<std::string, Outcome> kOpenFaults = {};

// Streams with an unintended frame_num gap: the pictures after the gap reference a picture that
// was never decoded, so only the frames before it have defined samples (the reference decoder
// conceals the loss its own way). The decoder reports the loss and decodes on.
struct LossCase {
  const char* message;
  size_t definedFrames;
};
const std::map<std::string, LossCase> kLossCases = {
    {"built_frame_num_gap_not_allowed_64x64", {"\n  LOST PICTURES: 1\n", 2}},
};

// Streams built by the test tooling, each directory with an index.tsv whose header row names the
// columns ("name" and "size" are used); test names are the directory's prefix and the stream
// name. A directory without an index is skipped. The scalable streams' index says where each
// stream's MD5s come from: an independent decoding of its base layer, a model of the expected
// pictures, or (guarding against regressions only) the decoder's own first decoding.
struct BuiltDir {
  const char* dir;
  const char* prefix;
};
const BuiltDir kBuiltDirs[] = {{"built", "built_"}, {"built-cabac", "built_"}, {"scalable", "scalable_"}};

struct StreamCase {
  std::string name;     // test name
  std::string stream;   // path of the .264 file
  std::string md5File;  // per-frame "index md5" lines
  uint32_t width = 0;
  uint32_t height = 0;
  std::string entropy;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> f;
  std::stringstream ss(line);
  for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
  return f;
}

std::string entropyOfHeaderDump(const std::string& hdr) {
  std::ifstream in(hdr);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("entropy_coding_mode_flag=", 0) == 0)
      return line.back() == '1' ? "CABAC" : "CAVLC";
  return "CAVLC";
}

std::vector<StreamCase> allCases() {
  std::vector<StreamCase> cases;
  std::ifstream idx(kData + "/vectors/index.tsv");
  for (std::string line; std::getline(idx, line);) {
    if (line.empty() || line[0] == '#' || line.rfind("name\t", 0) == 0) continue;
    const auto f = splitTabs(line);
    if (f.size() < 4) continue;
    StreamCase c;
    c.name = f[0];
    c.stream = kData + "/vectors/" + f[0] + ".264";
    c.md5File = kData + "/vectors/" + f[0] + ".md5";
    std::sscanf(f[3].c_str(), "%ux%u", &c.width, &c.height);
    c.entropy = f[2];
    cases.push_back(c);
  }
  for (const BuiltDir& d : kBuiltDirs) {
    const std::string dir = d.dir;
    std::ifstream built(kData + "/" + dir + "/index.tsv");
    int nameCol = -1, sizeCol = -1;
    for (std::string line; std::getline(built, line);) {
      if (line.empty() || line[0] == '#') continue;
      const auto f = splitTabs(line);
      if (nameCol < 0) {  // the header row
        for (size_t i = 0; i < f.size(); i++) {
          if (f[i] == "name") nameCol = static_cast<int>(i);
          if (f[i] == "size") sizeCol = static_cast<int>(i);
        }
        if (nameCol < 0 || sizeCol < 0) break;
        continue;
      }
      if (f.size() <= static_cast<size_t>(std::max(nameCol, sizeCol))) continue;
      StreamCase c;
      c.name = d.prefix + f[nameCol];
      c.stream = kData + "/" + dir + "/" + f[nameCol] + ".264";
      c.md5File = kData + "/" + dir + "/" + f[nameCol] + ".md5";
      // A scalable stream without expected pictures yet is not a case.
      if (!std::ifstream(c.md5File)) continue;
      std::sscanf(f[sizeCol].c_str(), "%ux%u", &c.width, &c.height);
      cases.push_back(c);
    }
  }
  std::ifstream conf(kData + "/conformance/expected.tsv");
  for (std::string line; std::getline(conf, line);) {
    if (line.empty() || line.rfind("stream\t", 0) == 0) continue;
    const auto f = splitTabs(line);
    if (f.size() < 3) continue;
    const std::string base = f[0].substr(0, f[0].size() - 4);
    StreamCase c;
    c.name = "conformance_" + base;
    c.stream = kData + "/conformance/" + f[0];
    c.md5File = kData + "/conformance/" + base + ".frames.md5";
    c.width = static_cast<uint32_t>(std::stoul(f[1]));
    c.height = static_cast<uint32_t>(std::stoul(f[2]));
    c.entropy = entropyOfHeaderDump(kData + "/conformance/" + base + ".hdr");
    cases.push_back(c);
  }
  for (auto& c : cases)
    for (auto& ch : c.name)
      if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return cases;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> expectedMd5s(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream ss(line);
    std::string index, md5;
    ss >> index >> md5;
    if (!md5.empty()) out.push_back(md5);
  }
  return out;
}

int countLines(const std::string& text, const std::string& prefix) {
  int n = 0;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);)
    if (line.rfind(prefix, 0) == 0) n++;
  return n;
}

// What decides whether a build takes a stream, read from each of its sequence parameter sets.
struct SpsFacts {
  uint32_t profile = 0;
  uint32_t pocType = 0;
  bool frameMbsOnly = true;
  bool mbaff = false;
};

class RbspBits {
 public:
  explicit RbspBits(std::vector<uint8_t> rbsp) : m_data(std::move(rbsp)) {}
  uint32_t u(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++, m_pos++)
      v = (v << 1) | (m_pos / 8 < m_data.size() ? (m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1 : 0);
    return v;
  }
  uint32_t ue() {
    int zeros = 0;
    while (u(1) == 0 && zeros < 32) zeros++;
    return (1u << zeros) - 1 + u(zeros);
  }
  int32_t se() {
    const uint32_t k = ue();
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }

 private:
  std::vector<uint8_t> m_data;
  size_t m_pos = 0;
};

// The SPS syntax of H.264 up to mb_adaptive_frame_field_flag.
SpsFacts readSpsFacts(RbspBits& b) {
  SpsFacts f;
  f.profile = b.u(8);
  b.u(16);  // constraint flags, reserved bits, level_idc
  b.ue();   // seq_parameter_set_id
  if (f.profile == 83 && !b.u(1)) {  // nal_unit_extension_flag
    const uint32_t n = b.ue() + 1;
    for (uint32_t i = 0; i < n; i++) b.u(14);
  }
  if (f.profile == 83 || f.profile == 100 || f.profile == 110 || f.profile == 122 || f.profile == 144) {
    const uint32_t chroma = b.ue();
    if (chroma == 3) b.u(1);
    b.ue();
    b.ue();
    b.u(1);
    if (b.u(1)) {
      for (int i = 0; i < (chroma == 3 ? 12 : 8); i++) {
        if (!b.u(1)) continue;
        int last = 8, next = 8;
        for (int j = 0; j < (i < 6 ? 16 : 64) && next != 0; j++) {
          next = (last + b.se() + 256) % 256;
          last = next == 0 ? last : next;
        }
      }
    }
  }
  b.ue();  // log2_max_frame_num_minus4
  f.pocType = b.ue();
  if (f.pocType == 0) {
    b.ue();
  } else if (f.pocType == 1) {
    b.u(1);
    b.se();
    b.se();
    const uint32_t n = b.ue();
    for (uint32_t i = 0; i < n; i++) b.se();
  }
  b.ue();  // num_ref_frames
  b.u(1);
  b.ue();
  b.ue();
  f.frameMbsOnly = b.u(1) != 0;
  if (!f.frameMbsOnly) f.mbaff = b.u(1) != 0;
  return f;
}

// Whether the build decodes a stream with these sequence parameter sets: revision 3.1 takes
// profiles 66, 77, 83, 88 and 100 with every POC type and field pictures; 3.0 not profile 66;
// the frame-only line only profiles 77, 83 and 100, POC type 0 and frames. None decodes MBAFF.
bool buildTakes(const std::vector<SpsFacts>& all) {
  using Build = h264::Revision::Build;
  for (const SpsFacts& f : all) {
    if (f.mbaff) return false;
    switch (h264::Revision::kBuild) {
      case Build::Rev31:
        if (f.profile != 66 && f.profile != 77 && f.profile != 83 && f.profile != 88 && f.profile != 100)
          return false;
        break;
      case Build::Rev30:
        if (f.profile != 77 && f.profile != 83 && f.profile != 88 && f.profile != 100) return false;
        break;
      case Build::FrameEarly:
      case Build::FrameLate:
        if ((f.profile != 77 && f.profile != 83 && f.profile != 100) || f.pocType != 0 || !f.frameMbsOnly)
          return false;
        break;
    }
  }
  return true;
}

class StreamDecode : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamDecode, MatchesExpectedFrames) {
  const StreamCase& c = GetParam();
  const auto open = kOpenFaults.find(c.name);
  const auto outcome = open == kOpenFaults.end() ? Outcome::BitExact : open->second;
  const auto loss = kLossCases.find(c.name);
  const std::string base = ::testing::TempDir() + "ravelin_stream_" + std::to_string(getpid()) + "_" + c.name;
  const std::string yuv = base + ".yuv", out = base + ".out", err = base + ".err";
  const std::string cmd = std::string("\"") + RAVELIN_BINARY + "\" \"" + c.stream + "\" \"" + yuv + "\" >\"" + out +
                          "\" 2>\"" + err + "\"";
  const int status = std::system(cmd.c_str());
  const std::string stdoutText = readFile(out), stderrText = readFile(err);
  std::vector<SpsFacts> sps;
  const std::string bytes = readFile(c.stream);
  for (const rvtest::Bytes& nal : rvtest::splitAnnexB(rvtest::Bytes(bytes.begin(), bytes.end()))) {
    if (nal.size() < 2 || (nal[0] & 0x1F) != 7) continue;
    RbspBits bits(rvtest::removeEmulationPrevention(rvtest::Bytes(nal.begin() + 1, nal.end())));
    sps.push_back(readSpsFacts(bits));
  }
  ASSERT_FALSE(sps.empty());
  // The frame-only line's scalable SPS has one more element, so the field-picture line's
  // scalable streams are not streams of it.
  if (h264::Revision::kFrameOnlyLine)
    for (const SpsFacts& f : sps)
      if (f.profile == 83) GTEST_SKIP() << "scalable SPS syntax of the field-picture line";
  // The progress line of an AVC slice.
  const char* const progress = h264::Revision::kFrameProgressLine ? "Frame " : "  Slice POC ";

  if (!buildTakes(sps)) {
    // Refused at its first sequence parameter set: exit code -5, before any slice.
    EXPECT_TRUE(WIFEXITED(status) && static_cast<signed char>(WEXITSTATUS(status)) == -5) << status;
    EXPECT_EQ(countLines(stdoutText, progress), 0) << stdoutText;
    EXPECT_EQ(readFile(yuv).size(), 0u);
  } else if (outcome == Outcome::KnownMismatch) {
    GTEST_SKIP() << "open fault: output differs from the reference decoder";
  } else {
    ASSERT_EQ(status, 0) << stderrText;
    const std::string frames = readFile(yuv);
    const size_t frameSize = static_cast<size_t>(c.width) * c.height * 3 / 2;
    ASSERT_GT(frameSize, 0u);
    const auto expected = expectedMd5s(c.md5File);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(frames.size() % frameSize, 0u);
    const size_t count = frames.size() / frameSize;
    EXPECT_EQ(count, expected.size());
    size_t compared = std::min(count, expected.size());
    if (loss != kLossCases.end()) {
      EXPECT_NE(stdoutText.find(loss->second.message), std::string::npos) << stdoutText;
      ASSERT_GE(count, loss->second.definedFrames);
      compared = loss->second.definedFrames;
    }
    for (size_t i = 0; i < compared; i++) {
      const auto* p = reinterpret_cast<const uint8_t*>(frames.data()) + i * frameSize;
      ASSERT_EQ(rvtest::md5Hex(p, frameSize), expected[i]) << "first differing frame " << i;
    }
    // One progress line per slice (AVC slices and scalable-layer pictures), and the summary.
    const int slices = countLines(stdoutText, progress) + countLines(stdoutText, "  Frame ");
    EXPECT_GE(slices, static_cast<int>(expected.size()));
    char summary[64];
    std::snprintf(summary, sizeof summary, "\n %zu frames decoded\n", expected.size());
    EXPECT_NE(stdoutText.find(summary), std::string::npos);
  }
  std::remove(yuv.c_str());
  std::remove(out.c_str());
  std::remove(err.c_str());
}

INSTANTIATE_TEST_SUITE_P(Vectors, StreamDecode, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST(Md5, KnownDigests) {
  // RFC 1321 test suite.
  EXPECT_EQ(rvtest::md5Hex(nullptr, 0), "d41d8cd98f00b204e9800998ecf8427e");
  const std::string abc = "abc";
  EXPECT_EQ(rvtest::md5Hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
            "900150983cd24fb0d6963f7d28e17f72");
  const std::string digits = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
  EXPECT_EQ(rvtest::md5Hex(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()),
            "57edf4a22be3c955ac49da2e2107b67a");
}

}  // namespace
