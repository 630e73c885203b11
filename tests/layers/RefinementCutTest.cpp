// Refinement NAL units of the committed refinement streams cut at every byte, decoded by the
// program: a cut stream still plays, and what the cut costs stays inside the refined picture.
// The intra streams refine DC levels only, so every 4x4 block of a cut picture is either the
// block of the uncut decoding (its refinement completed before the cut) or that of the decoding
// without the unit.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kDir = std::string(RAVELIN_TEST_DATA) + "/scalable/";
constexpr int W = 176, H = 144;
constexpr size_t kFrame = size_t(W * H * 3 / 2);
// The NAL unit header of a scalable unit with its extension bytes (at most three): a cut inside
// it leaves no quality level to know the unit by.
constexpr size_t kNalHeaderBytes = 3;

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct Decoding {
  int status = 0;
  std::string err;
  Bytes yuv;
};

Decoding decode(const Bytes& stream) {
  const std::string base = ::testing::TempDir() + "ravelin_refcut_" + std::to_string(getpid());
  {
    std::ofstream out(base + ".264", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
  }
  std::remove((base + ".yuv").c_str());
  const std::string cmd = std::string("'") + RAVELIN_BINARY + "' '" + base + ".264' '" + base + ".yuv' >/dev/null 2>'" +
                          base + ".err'";
  const int st = std::system(cmd.c_str());
  Decoding d;
  d.status = WIFEXITED(st) ? static_cast<int8_t>(WEXITSTATUS(st)) : -1000;
  d.yuv = readFile(base + ".yuv");
  const Bytes e = readFile(base + ".err");
  d.err.assign(e.begin(), e.end());
  for (const char* ext : {".264", ".yuv", ".err"}) std::remove((base + ext).c_str());
  return d;
}

// The refinement unit of quality level q of layer 1's picture pic (decoding order): where its
// payload starts and ends in the stream (trailing zero bytes belong to the next start code).
struct UnitSpan {
  size_t regionBegin = 0, regionEnd = 0;  // from its start code to the next
  size_t begin = 0, end = 0;              // the NAL unit itself
};

bool findUnit(const Bytes& s, int pic, int q, UnitSpan& out, UnitSpan* next = nullptr) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 2 < s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i);
  int picture = -1;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t at = starts[k] + 3;
    if (at + 2 >= s.size()) return false;
    const int type = s[at] & 31;
    if (type != 20 && type != 21) continue;
    const int d = (s[at + 2] >> 2) & 7, quality = s[at + 2] & 3;
    if (d != 1) continue;
    if (quality == 0) ++picture;
    if (picture != pic || quality != q) continue;
    out.regionBegin = starts[k];
    out.regionEnd = k + 1 < starts.size() ? starts[k + 1] : s.size();
    out.begin = at;
    out.end = out.regionEnd;
    while (out.end > out.begin && s[out.end - 1] == 0) --out.end;
    if (next && k + 1 < starts.size()) {
      next->regionBegin = starts[k + 1];
      next->regionEnd = k + 2 < starts.size() ? starts[k + 2] : s.size();
    }
    return true;
  }
  return false;
}

Bytes withCut(const Bytes& s, const UnitSpan& u, size_t keep) {
  Bytes out(s.begin(), s.begin() + long(u.begin + keep));
  out.insert(out.end(), s.begin() + long(u.end), s.end());
  return out;
}

Bytes without(const Bytes& s, size_t from, size_t to) {
  Bytes out(s.begin(), s.begin() + long(from));
  out.insert(out.end(), s.begin() + long(to), s.end());
  return out;
}

const uint8_t* frameOf(const Bytes& yuv, size_t i) { return yuv.data() + i * kFrame; }
bool sameFrame(const Bytes& a, const Bytes& b, size_t i) {
  return std::equal(frameOf(a, i), frameOf(a, i) + kFrame, frameOf(b, i));
}

double lumaPsnr(const uint8_t* a, const uint8_t* b) {
  double se = 0;
  for (int i = 0; i < W * H; ++i) se += double(a[i] - b[i]) * double(a[i] - b[i]);
  return se == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * W * H / se);
}

struct CutCase {
  const char* stream;
  int pic, quality;
  bool wholeBlocks;  // DC-only refinement of intra pictures: every block is one of the two
  size_t step;       // cut positions 1, 1 + step, ...
  bool dropNextLevel = false;  // remove the picture's next level first
};

class RefinementCut : public testing::TestWithParam<CutCase> {};

// Every cut: exit 0 and every frame written (a cut inside the NAL unit header aside, which
// refuses the unit; a cut inside the slice header leaves the unit out); only the refined picture differs from the uncut decoding; with whole blocks the luma
// PSNR against the uncut picture never falls as more bytes are kept, and it starts at the value
// of the decoding without the unit.
TEST_P(RefinementCut, EveryCutDecodesAndChangesOnlyItsPicture) {
  const CutCase& c = GetParam();
  Bytes s = readFile(kDir + c.stream + ".264");
  ASSERT_FALSE(s.empty()) << c.stream;
  UnitSpan u, next;
  if (c.dropNextLevel) {
    ASSERT_TRUE(findUnit(s, c.pic, c.quality + 1, next)) << c.stream;
    s = without(s, next.regionBegin, next.regionEnd);
  }
  ASSERT_TRUE(findUnit(s, c.pic, c.quality, u)) << c.stream;
  const Decoding full = decode(s), lower = decode(without(s, u.regionBegin, u.regionEnd));
  ASSERT_EQ(full.status, 0) << full.err;
  ASSERT_EQ(lower.status, 0) << lower.err;
  ASSERT_EQ(full.yuv.size() % kFrame, 0u);
  ASSERT_EQ(lower.yuv.size(), full.yuv.size());
  const size_t frames = full.yuv.size() / kFrame;
  // The unit's picture: the one frame the unit changes.
  size_t target = frames;
  for (size_t i = 0; i < frames; ++i)
    if (!sameFrame(full.yuv, lower.yuv, i)) {
      ASSERT_EQ(target, frames) << "the unit changes more than one frame";
      target = i;
    }
  ASSERT_LT(target, frames) << "the unit changes nothing";

  const size_t size = u.end - u.begin;
  const double lowerPsnr = lumaPsnr(frameOf(lower.yuv, target), frameOf(full.yuv, target));
  double best = lowerPsnr;
  bool decodedOne = false;
  std::string curve;
  // The sanitizer build runs each decode several times slower: it samples every fourth cut position.
#if defined(__SANITIZE_ADDRESS__)
  const size_t step = 4 * c.step;
#else
  const size_t step = c.step;
#endif
  for (size_t keep = 1; keep <= size; keep = keep == size ? size + 1 : std::min(size, keep + step)) {
    const Decoding d = decode(withCut(s, u, keep));
    const std::string at = std::string(c.stream) + " cut after " + std::to_string(keep) + " of " + std::to_string(size);
    if (d.status != 0) {
      // Only a unit without its whole NAL unit header (the scalable extension bytes name the
      // quality level) is refused, and only before any cut decoded; a cut slice header drops the unit.
      EXPECT_LE(keep, kNalHeaderBytes) << at << ": " << d.err;
      EXPECT_FALSE(decodedOne) << at << ": " << d.err;
      continue;
    }
    decodedOne = true;
    ASSERT_EQ(d.yuv.size(), full.yuv.size()) << at;
    for (size_t i = 0; i < frames; ++i) {
      if (i != target) {
        ASSERT_TRUE(sameFrame(d.yuv, full.yuv, i)) << at << ": frame " << i;
      }
    }
    const uint8_t* got = frameOf(d.yuv, target);
    const double psnr = lumaPsnr(got, frameOf(full.yuv, target));
    curve += " " + std::to_string(keep) + ":" + (std::isinf(psnr) ? std::string("inf") : std::to_string(psnr).substr(0, 5));
    if (keep == size) {
      EXPECT_TRUE(std::isinf(psnr)) << at;
    }
    if (!c.wholeBlocks) continue;
    EXPECT_GE(psnr, best) << at;
    best = std::max(best, psnr);
    const uint8_t* ref = frameOf(full.yuv, target);
    const uint8_t* unref = frameOf(lower.yuv, target);
    EXPECT_TRUE(std::equal(got + W * H, got + kFrame, unref + W * H)) << at << ": chroma";
    for (int by = 0; by < H; by += 4)
      for (int bx = 0; bx < W; bx += 4) {
        bool asRef = true, asUnref = true;
        for (int y = by; y < by + 4; ++y)
          for (int x = bx; x < bx + 4; ++x) {
            asRef = asRef && got[y * W + x] == ref[y * W + x];
            asUnref = asUnref && got[y * W + x] == unref[y * W + x];
          }
        ASSERT_TRUE(asRef || asUnref) << at << ": block at " << bx << "," << by;
      }
  }
  EXPECT_TRUE(decodedOne);
  // The curve of luma PSNR against the uncut picture over the bytes kept.
  std::printf("%s picture %d level %d (without the unit %.2f dB):%s\n", c.stream, c.pic, c.quality, lowerPsnr,
              curve.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RefinementCut,
    testing::Values(CutCase{"refine_intra_cavlc_176x144", 2, 1, true, 1}, CutCase{"refine_intra_cabac_176x144", 2, 1, true, 1},
                    CutCase{"refine_intra_cavlc_176x144", 1, 2, true, 1}, CutCase{"refine_intra_cabac_176x144", 1, 2, true, 1},
                    // Level 1 with the level 2 after it, which a cut level 1 makes the picture skip.
                    CutCase{"refine_intra_cavlc_176x144", 1, 1, false, 3}, CutCase{"refine_intra_cabac_176x144", 1, 1, false, 3},
                    // The last P picture (leaky prediction, weights 16), which no picture references:
                    // level 1 without the level 2 written for it, and level 2.
                    CutCase{"refine_ipb_cavlc_176x144", 7, 1, false, 7, true},
                    CutCase{"refine_ipb_cabac_176x144", 7, 1, false, 7, true},
                    CutCase{"refine_ipb_cavlc_176x144", 7, 2, false, 7}, CutCase{"refine_ipb_cabac_176x144", 7, 2, false, 7}),
    [](const testing::TestParamInfo<CutCase>& i) {
      return std::string(i.param.stream).substr(7, 9) + "_pic" + std::to_string(i.param.pic) + "_level" +
             std::to_string(i.param.quality) + (i.param.dropNextLevel ? "_alone" : "");
    });

// A truncated refinement slice ends the refinement of its picture: the next level's slice of
// the picture, written for the complete level, is skipped.
TEST(RefinementCutLevels, ACutSliceEndsTheRefinementOfItsPicture) {
  for (const char* name : {"refine_intra_cavlc_176x144", "refine_intra_cabac_176x144"}) {
    const Bytes s = readFile(kDir + name + ".264");
    UnitSpan level1, level2;
    ASSERT_TRUE(findUnit(s, 1, 1, level1, &level2)) << name;
    const Bytes cut = withCut(s, level1, (level1.end - level1.begin) / 2);
    const size_t shift = level1.end - level1.begin - (level1.end - level1.begin) / 2;
    const Decoding withLevel2 = decode(cut);
    const Decoding alone = decode(without(cut, level2.regionBegin - shift, level2.regionEnd - shift));
    ASSERT_EQ(alone.status, 0) << name << alone.err;
    EXPECT_EQ(withLevel2.status, 0) << name << withLevel2.err;
    EXPECT_TRUE(withLevel2.yuv == alone.yuv) << name;
  }
}

}  // namespace
