/*
 * Checks the decoding application around the decoder: the loop from byte stream to YUV file, the
 * pool of output frames and the file writer. A fake decoder replaces the real one, so a picture is
 * a flat colour computed from its POC and the expected file can be built by hand. The loop tests
 * write a stream with one slice per POC, run the application and compare the file, the printed
 * text and the number of pooled frames. The pool and writer tests call those parts directly,
 * without a decoder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TempFiles.h"
#include "app/DecoderApp.h"

namespace h264 {
namespace {

using Bytes = std::vector<uint8_t>;

// Stands in for the decoder: an SPS unit (type 7) carries W and H in its next two
// bytes; every slice fills the visible picture with one value per POC and hands the
// frame straight out, to be released on the same call.
class FakeDecoder : public NalUnitDecoder {
 public:
  explicit FakeDecoder(std::deque<int32_t> pocs) : m_pocs(std::move(pocs)) {}
  Result init() override { return ErrOk; }
  Result uninit() override { return ErrOk; }
  Result destroy() override { return ErrOk; }
  // Reporting done on the first unit ends a scan of the access unit at once, so the fake needs no
  // look-ahead.
  Result scanAccessUnit(const NalUnitView* unit, bool& done) override {
    done = true;
    return unit ? ErrOk : ErrFailed;
  }
  Result inspectNalUnit(const NalUnitView* unit, uint32_t& type, uint32_t& w, uint32_t& h,
                        uint32_t& frameSize) override {
    // An empty unit marks the end of the stream. The flag and the type are kept in members because
    // decodeNalUnit gets no unit and relies on this call coming first.
    m_endOfStream = unit->empty();
    if (m_endOfStream)
      return ErrOk;
    // The low five bits of the first byte are the NAL unit type: 0x67 gives 7, 0x65 gives 5 and
    // 0x41 gives 1.
    m_type = type = unit->m_pucData[0] & 0x1F;
    if (type == 7) {
      w = m_w = unit->m_pucData[1];
      h = m_h = unit->m_pucData[2];
      // A macroblock takes 384 bytes in 4:2:0 (256 + 64 + 64), and the margins add 4 macroblocks
      // to the width and 8 to the height. A 1x1 picture thus needs 384 * 5 * 9 = 17280 bytes. The
      // maximum keeps the size from shrinking.
      frameSize = std::max<uint32_t>(frameSize, 384 * (w + 4) * (h + 8));
    }
    return ErrOk;
  }
  Result decodeNalUnit(OutputFrame* frame, FrameList& output, FrameList& spare, FrameList& release) override {
    if (frame == nullptr)
      return ErrOk;
    // A frame that is not drawn into goes to the spare list, so the caller gets it back and none
    // stays lent.
    if (m_endOfStream || (m_type != 1 && m_type != 5) || m_pocs.empty()) {
      spare.push_back(frame);
      return ErrOk;
    }
    frame->m_iPoc = m_pocs.front();
    m_pocs.pop_front();
    const uint32_t stride = 16 * m_w + 64;
    const uint32_t luma = stride * (16 * m_h + 128);
    // The visible picture starts 64 rows down and 32 columns in; both halve for chroma. With a
    // width of 1 the stride is 80, so luma starts at 64 * 80 + 32 = 5152.
    uint8_t* y = frame->m_pucSamples.get() + 64 * stride + 32;
    uint8_t* cb = frame->m_pucSamples.get() + luma + 32 * (stride / 2) + 16;
    uint8_t* cr = cb + luma / 4;
    for (uint32_t r = 0; r < 16 * m_h; r++)
      std::fill(y + r * stride, y + r * stride + 16 * m_w, static_cast<uint8_t>(frame->m_iPoc + 100));
    for (uint32_t r = 0; r < 8 * m_h; r++) {
      std::fill(cb + r * stride / 2, cb + r * stride / 2 + 8 * m_w, static_cast<uint8_t>(frame->m_iPoc + 50));
      std::fill(cr + r * stride / 2, cr + r * stride / 2 + 8 * m_w, static_cast<uint8_t>(frame->m_iPoc + 150));
    }
    output.push_back(nullptr);  // null entries are skipped
    output.push_back(frame);
    // The frame is on the output and release lists of the same call, so the caller must deal with
    // its samples before lending it again.
    release.push_back(frame);
    return ErrOk;
  }

 private:
  std::deque<int32_t> m_pocs;
  uint32_t m_type = 0, m_w = 0, m_h = 0;
  bool m_endOfStream = false;
};

// SPS of 1x1 macroblocks, then one slice unit per POC.
Bytes fakeStream(size_t slices) {
  // The two bytes after 0x67 are the width and height that FakeDecoder reads; the first slice is
  // an IDR unit (0x65), the later ones are not (0x41).
  Bytes s = {0, 0, 0, 1, 0x67, 1, 1, 0x80};
  for (size_t i = 0; i < slices; i++)
    s.insert(s.end(), {0, 0, 0, 1, static_cast<uint8_t>(i ? 0x41 : 0x65), 0x88, 0x80});
  return s;
}

// The expected picture of 16x16 luma samples for a POC.
Bytes picture(int32_t poc) {
  // The offsets 100, 50 and 150 give the planes different values, so swapped planes would show;
  // POC -4 gives 96, 46 and 146.
  Bytes p(256, static_cast<uint8_t>(poc + 100));
  p.insert(p.end(), 64, static_cast<uint8_t>(poc + 50));
  p.insert(p.end(), 64, static_cast<uint8_t>(poc + 150));
  return p;
}

class DecodeLoop : public TempFiles {
 protected:
  Result run(const std::vector<int32_t>& pocs, int32_t maxPocDiff, std::string& printed) {
    m_options.m_cBitstreamFile = write("in.264", fakeStream(pocs.size()));
    m_options.m_cYuvFile = path("out.yuv");
    m_options.m_iMaxPocDiff = maxPocDiff;
    std::unique_ptr<DecoderApp> app;
    RV_CHECK(DecoderApp::create(app));
    RV_CHECK(app->init(&m_options,
                       std::make_unique<FakeDecoder>(std::deque<int32_t>(pocs.begin(), pocs.end()))));
    ::testing::internal::CaptureStdout();
    const Result r = app->run();
    // The captured text is fetched before the result is checked, so a failed run does not leave
    // standard output redirected.
    printed = ::testing::internal::GetCapturedStdout();
    RV_CHECK(r);
    // Both counts are read before destroy, while the application still holds its frames.
    m_framesPooled = app->framesInUse() + app->freeFrames();
    return app->destroy();
  }
  AppOptions m_options;
  size_t m_framesPooled = 0;
};

TEST_F(DecodeLoop, RepeatFramePacing) {
  struct Case {
    std::vector<int32_t> pocs;
    int32_t maxPocDiff;
    std::vector<int32_t> written;  // POC of each written picture, repetitions included
  };
  // The previous picture is repeated while its POC, moved on by the limit, stays below the next
  // one in absolute value. From 0 to 4 with limit 2, the value 2 is below 4 and gives one
  // repetition, then 4 stops it.
  const Case cases[] = {
      {{0, 4, 8}, 2, {0, 0, 4, 4, 8}},
      {{0, 4, 8}, 1000, {0, 4, 8}},
      {{0, 2, 4}, 2, {0, 2, 4}},
      {{0, 7}, 2, {0, 0, 0, 0, 7}},      // ceil(7 / 2) - 1 = 3 repetitions
      {{6, 8}, 2, {6, 8}},               // the first frame is never repeated before
      {{0, -4}, 2, {0, 0, -4}},          // compared by absolute value
      {{0, 8}, -3, {0, 0, 0, 8}},        // |0 - 3| and |0 - 6| are below 8
  };
  for (const Case& c : cases) {
    std::string printed;
    ASSERT_EQ(ErrOk, run(c.pocs, c.maxPocDiff, printed));
    Bytes expected;
    for (int32_t poc : c.written) {
      const Bytes p = picture(poc);
      expected.insert(expected.end(), p.begin(), p.end());
    }
    const Bytes out = readAll(path("out.yuv"));
    EXPECT_EQ(expected.size(), out.size());
    EXPECT_TRUE(expected == out) << "pocs starting " << c.pocs[0] << " diff " << c.maxPocDiff;
    std::string expectedText;
    // Each picture beyond the decoded ones has its own line, and the summary counts repetitions
    // too: {0, 4, 8} with limit 2 gives two lines and 5 frames.
    for (size_t i = c.pocs.size(); i < c.written.size(); i++)
      expectedText += "REPEAT FRAME\n";
    expectedText += "\n " + std::to_string(c.written.size()) + " frames decoded\n";
    EXPECT_EQ(expectedText, printed);
    EXPECT_EQ(1u, m_framesPooled);  // each frame came back before the next slice
  }
}

TEST_F(DecodeLoop, ParameterSetsOnlyDrawNoFrame) {
  std::string printed;
  ASSERT_EQ(ErrOk, run({}, 1000, printed));
  EXPECT_EQ("\n 0 frames decoded\n", printed);
  EXPECT_EQ(0u, m_framesPooled);
  EXPECT_TRUE(readAll(path("out.yuv")).empty());
}

TEST_F(DecodeLoop, LargerPictureAfterTheFirstSliceIsRefused) {
  Bytes stream = fakeStream(1);
  // The second SPS asks for 2x1 macroblocks, 384 * 6 * 9 = 20736 bytes against the 17280 of the
  // first picture, and the slice after it must not be decoded.
  stream.insert(stream.end(), {0, 0, 0, 1, 0x67, 2, 1, 0x80, 0, 0, 0, 1, 0x41, 0x88, 0x80});
  m_options.m_cBitstreamFile = write("in.264", stream);
  m_options.m_cYuvFile = path("out.yuv");
  std::unique_ptr<DecoderApp> app;
  ASSERT_EQ(ErrOk, DecoderApp::create(app));
  ASSERT_EQ(ErrOk, app->init(&m_options, std::make_unique<FakeDecoder>(std::deque<int32_t>{0, 2})));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ErrFailed, app->run());
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());  // no summary after a failure
  // The file is read while the application still exists, so a failed run must already have written
  // the first picture out.
  EXPECT_EQ(picture(0), readAll(path("out.yuv")));
}

TEST(FramePool, LendsAndTakesBack) {
  std::unique_ptr<DecoderApp> app;
  ASSERT_EQ(ErrOk, DecoderApp::create(app));
  OutputFrame* a = nullptr;
  OutputFrame* b = nullptr;
  ASSERT_EQ(ErrOk, app->getFrame(100, a));
  ASSERT_EQ(ErrOk, app->getFrame(200, b));
  ASSERT_NE(a, b);
  EXPECT_EQ(100u, a->m_uiSize);
  EXPECT_EQ(0, a->m_iUseCount);
  EXPECT_EQ(0, a->m_iPoc);
  EXPECT_EQ(2u, app->framesInUse());

  // The order of this list decides the order in the pool: b goes back before a, so the next
  // request gets b.
  FrameList list = {nullptr, b, a};
  ASSERT_EQ(ErrOk, app->returnFrames(list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(2u, app->freeFrames());
  OutputFrame* c = nullptr;
  ASSERT_EQ(ErrOk, app->getFrame(300, c));
  EXPECT_EQ(b, c);  // oldest free frame first, whatever its size

  OutputFrame stranger;
  list = {c, &stranger, nullptr};
  EXPECT_EQ(ErrFailed, app->returnFrames(list));
  // Entries leave the list as they are handled: c went back to the pool, and the frame that the
  // pool does not know stays at the front with what follows it.
  ASSERT_EQ(2u, list.size());  // the rest of the list is left
  EXPECT_EQ(&stranger, list.front());
  EXPECT_EQ(0u, app->framesInUse());
  list = {c};
  EXPECT_EQ(ErrFailed, app->returnFrames(list));  // already back in the pool
  EXPECT_EQ(ErrOk, app->destroy());
}

TEST(FramePool, InitWithoutOptionsFails) {
  std::unique_ptr<DecoderApp> app;
  ASSERT_EQ(ErrOk, DecoderApp::create(app));
  EXPECT_EQ(ErrFailed, app->init(nullptr));
  EXPECT_EQ(ErrFailed, app->run());
  EXPECT_EQ(ErrOk, app->destroy());
}

TEST_F(DecodeLoop, YuvWriterWritesVisibleRowsOnly) {
  // 2x1 macroblocks in the frame buffer layout; the margins hold 0xEE.
  const uint32_t w = 2, h = 1, stride = 16 * w + 64, rows = 16 * h + 128;
  Bytes frame(384 * (w + 4) * (h + 8), 0xEE);
  const uint32_t luma = stride * rows;
  for (uint32_t r = 0; r < 16 * h; r++)
    for (uint32_t x = 0; x < 16 * w; x++)
      frame[(64 + r) * stride + 32 + x] = static_cast<uint8_t>((r * 7 + x) % 200);
  for (uint32_t plane = 0; plane < 2; plane++)
    for (uint32_t r = 0; r < 8 * h; r++)
      for (uint32_t x = 0; x < 8 * w; x++)
        frame[luma + plane * luma / 4 + (32 + r) * (stride / 2) + 16 + x] = static_cast<uint8_t>(plane * 100 + r);
  std::unique_ptr<YuvFileWriter> writer;
  ASSERT_EQ(ErrOk, YuvFileWriter::create(writer, path("w.yuv")));
  // These are the same margins multiplied out: 64 * (16 * w + 64) + 32 equals 1024 * w + 4128, and
  // 32 * (8 * w + 32) + 16 equals 256 * w + 1040.
  const uint8_t* y = frame.data() + 1024 * w + 4128;
  const uint8_t* cb = frame.data() + luma + 256 * w + 1040;
  const uint8_t* cr = frame.data() + luma * 5 / 4 + 256 * w + 1040;
  // The height comes before the width in this call.
  ASSERT_EQ(ErrOk, writer->writeFrame(y, cb, cr, 16 * h, 16 * w, stride));
  ASSERT_EQ(ErrOk, writer->destroy());
  const Bytes out = readAll(path("w.yuv"));
  ASSERT_EQ(16u * h * 16 * w * 3 / 2, out.size());
  EXPECT_EQ(out.end(), std::find(out.begin(), out.end(), 0xEE));
  EXPECT_EQ(8, out[16 * w + 1]);            // row 1, column 1 of a 32-wide picture
  EXPECT_EQ((15 * 7 + 31) % 200, out[511]);  // last luma sample
  EXPECT_EQ(100 + 7, out.back());           // last Cr row
  EXPECT_EQ(0, out[512]);                   // first Cb sample
}

TEST_F(DecodeLoop, YuvWriterKeepsTheOrderAndFreesPlanesAtTheirTicket) {
  // Two 16x16 pictures of one value each; the planes are reused once their writes are done.
  Bytes a(384, 1), b(384, 2);
  std::unique_ptr<YuvFileWriter> writer;
  ASSERT_EQ(ErrOk, YuvFileWriter::create(writer, path("order.yuv")));
  EXPECT_EQ(0u, writer->lastTicket());
  // The stride equals the width here, so the planes are packed: 256 luma bytes, then Cb at 256 and
  // Cr at 320.
  ASSERT_EQ(ErrOk, writer->writeFrame(a.data(), a.data() + 256, a.data() + 320, 16, 16, 16));
  ASSERT_EQ(ErrOk, writer->writeLastFrameAgain());
  ASSERT_EQ(ErrOk, writer->writeFrame(b.data(), b.data() + 256, b.data() + 320, 16, 16, 16));
  EXPECT_EQ(3u, writer->lastTicket());
  // The planes must stay unchanged until this wait returns. Overwriting them with 7 afterwards
  // would show up in the file if a write were still reading them.
  writer->waitFor(writer->lastTicket());
  std::fill(a.begin(), a.end(), 7);
  std::fill(b.begin(), b.end(), 7);
  ASSERT_EQ(ErrOk, writer->destroy());
  Bytes expected(384, 1);
  expected.insert(expected.end(), 384, 1);
  expected.insert(expected.end(), 384, 2);
  EXPECT_EQ(expected, readAll(path("order.yuv")));
}

TEST_F(DecodeLoop, YuvWriterReportsAFailedWriteLater) {
  // A device that takes no data: the write fails on the writer's thread.
  if (!std::ifstream("/dev/full").good())
    GTEST_SKIP() << "no device that refuses writes";
  Bytes a(384, 1);
  std::unique_ptr<YuvFileWriter> writer;
  ASSERT_EQ(ErrOk, YuvFileWriter::create(writer, "/dev/full"));
  // The result is not checked, because the write fails on another thread and the call may return
  // before that is known; finish reports it, and the failure then sticks to every later call here.
  writer->writeFrame(a.data(), a.data() + 256, a.data() + 320, 16, 16, 16);
  EXPECT_EQ(ErrFailed, writer->finish());
  EXPECT_EQ(ErrFailed, writer->writeFrame(a.data(), a.data() + 256, a.data() + 320, 16, 16, 16));
  EXPECT_EQ(ErrFailed, writer->writeLastFrameAgain());
  EXPECT_EQ(ErrFailed, writer->destroy());
}

TEST_F(DecodeLoop, YuvWriterRefusesEmptyAndUnwritableNames) {
  std::unique_ptr<YuvFileWriter> writer;
  EXPECT_EQ(ErrFailed, YuvFileWriter::create(writer, ""));
  // An empty name fails before a writer exists, whereas a file that cannot be opened leaves one
  // behind, as checked below.
  EXPECT_EQ(nullptr, writer);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ErrFailed, YuvFileWriter::create(writer, path("no/such/dir.yuv")));
  EXPECT_EQ("failed to open YUV output file " + path("no/such/dir.yuv") + "\n",
            ::testing::internal::GetCapturedStderr());
  EXPECT_NE(nullptr, writer);  // handed to the caller to destroy
  EXPECT_EQ(ErrOk, writer->destroy());
}

}  // namespace
}  // namespace h264
