/*
 * Writes small byte streams to temporary files and checks how the reader cuts them into NAL units,
 * which errors it returns and which file positions it reports. The table tests share one helper
 * that opens a stream and collects units until the end or an error, while the position and
 * missing-file tests drive a reader directly because they need other calls in between. The last
 * test follows a memory block as it passes between unit buffers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "TempFiles.h"
#include "app/ByteStreamReader.h"

namespace h264 {
namespace {

using Bytes = std::vector<uint8_t>;

class ByteStream : public TempFiles {
 protected:
  // Reads every unit until the end of the stream; the result code of the call that stopped.
  Result readAll(const Bytes& stream, std::vector<Bytes>& units) {
    std::unique_ptr<ByteStreamReader> reader;
    EXPECT_EQ(ErrOk, ByteStreamReader::create(reader));
    RV_CHECK(reader->open(write("s.264", stream)));
    // The bound turns a reader that never reports the end into a failed result instead of an
    // endless loop.
    for (int guard = 0; guard < 1000; guard++) {
      std::unique_ptr<NalUnitBuffer> unit;
      bool end = false;
      // On an error the units read so far stay in the caller's vector, which lets Failures count
      // them.
      RV_CHECK(reader->readNextNalUnit(unit, end));
      EXPECT_NE(nullptr, unit);
      // The end comes with an empty unit of its own, so the last real unit arrives with end still
      // false.
      if (end) {
        EXPECT_EQ(0u, unit->size());
        return ErrOk;
      }
      units.emplace_back(unit->data(), unit->data() + unit->size());
      RV_CHECK(reader->releaseNalUnit(unit));
    }
    return ErrFailed;
  }
};

TEST_F(ByteStream, UnitsOfEdgeCaseStreams) {
  Bytes big(3000);
  // The set top bit keeps these bytes from being 0 or 1, so the unit holds no start code of its
  // own.
  for (size_t i = 0; i < big.size(); i++)
    big[i] = static_cast<uint8_t>(0x80 | (i * 7));
  big[0] = 0x65;
  struct Case {
    const char* name;
    Bytes stream;
    std::vector<Bytes> units;
  };
  std::vector<Case> cases = {
      {"three-byte start code at file start", {0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE}, {{0x67, 0x42}, {0x68, 0xCE}}},
      {"four-byte start code keeps one trailing zero",
       {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE},
       {{0x67, 0x42, 0}, {0x68, 0xCE}}},
      {"zero bytes before the next start code stay in the unit",
       {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 0, 1, 0x68},
       {{0x09, 0xF0, 0, 0}, {0x68}}},
      {"one-byte final unit", {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x0B}, {{0x67, 0x42}, {0x0B}}},
      {"two-byte final unit", {0, 0, 1, 0x67, 0x42}, {{0x67, 0x42}}},
      {"two start codes in a row end the stream", {0, 0, 1, 0x67, 0x42, 0, 0, 1, 0, 0, 1, 0x68}, {{0x67, 0x42}}},
      {"long zero run as start code", {0, 0, 0, 0, 0, 0, 1, 0x09, 0x10}, {{0x09, 0x10}}},
      {"stream ending in zero bytes", {0, 0, 0, 1, 0x67, 0x42, 0, 0}, {{0x67, 0x42, 0, 0}}},
  };
  // A unit longer than a 1024-byte block whose start code straddles every block position.
  for (size_t cut : {1021u, 1022u, 1023u, 1024u, 1025u, 2046u, 2047u}) {
    Bytes unit(big.begin(), big.begin() + static_cast<long>(cut));
    Bytes stream = {0, 0, 0, 1};
    stream.insert(stream.end(), unit.begin(), unit.end());
    // With a cut of 1022 these three start code bytes lie at offsets 1022 to 1024 counted from the
    // unit's first byte, so they cross the 1024 mark; a cut of 1021 ends them right before it.
    stream.insert(stream.end(), {0, 0, 1, 0x68, 0xCE});
    cases.push_back({"straddling start code", stream, {unit, {0x68, 0xCE}}});
  }
  for (const Case& c : cases) {
    std::vector<Bytes> units;
    EXPECT_EQ(ErrOk, readAll(c.stream, units)) << c.name;
    EXPECT_EQ(c.units, units) << c.name;
  }
}

TEST_F(ByteStream, Failures) {
  struct Case {
    const char* name;
    Bytes stream;
    Result result;
    size_t unitsBefore;
  };
  const Case cases[] = {
      {"empty file", {}, ErrEndOfFile, 0},
      {"garbage instead of a start code", {0x47, 0x40, 0x11, 0x10}, ErrFailed, 0},
      {"a one without a zero before it", {1, 0x67, 0x42}, ErrFailed, 0},
      {"a byte other than one after zeros", {0, 0, 2, 0x67}, ErrFailed, 0},
      {"start code at the very end", {0, 0, 1, 0x67, 0x42, 0, 0, 1}, ErrFailed, 1},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> units;
    EXPECT_EQ(c.result, readAll(c.stream, units)) << c.name;
    // For the start code at the very end, the first unit is delivered before the next call fails,
    // hence the count of 1.
    EXPECT_EQ(c.unitsBefore, units.size()) << c.name;
  }
}

TEST_F(ByteStream, MissingFileMessage) {
  std::unique_ptr<ByteStreamReader> reader;
  ASSERT_EQ(ErrOk, ByteStreamReader::create(reader));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ErrFailed, reader->open(path("missing.264")));
  EXPECT_EQ("failed to open input bitstream file " + path("missing.264") + "\n",
            ::testing::internal::GetCapturedStderr());
  // A failed open leaves a reader that refuses positions and reads but can still be closed.
  int64_t position = 0;
  EXPECT_EQ(ErrFailed, reader->getPosition(position));
  std::unique_ptr<NalUnitBuffer> unit;
  bool end = false;
  EXPECT_EQ(ErrFailed, reader->readNextNalUnit(unit, end));
  EXPECT_EQ(ErrOk, reader->close());
}

TEST_F(ByteStream, PositionsAndRewind) {
  // Units start at file offsets 4, 10 and (after a long unit) 3014.
  Bytes stream = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE, 0, 0, 1};
  Bytes longUnit(3000, 0x55);
  stream.insert(stream.end(), longUnit.begin(), longUnit.end());
  stream.insert(stream.end(), {0, 0, 1, 0x0B});
  std::unique_ptr<ByteStreamReader> reader;
  ASSERT_EQ(ErrOk, ByteStreamReader::create(reader));
  ASSERT_EQ(ErrOk, reader->open(write("p.264", stream)));
  // A failed ASSERT returns from the lambda alone and needs a void return type, so the bytes and
  // the position come back through references.
  auto next = [&](Bytes& bytes, int64_t& after) {
    std::unique_ptr<NalUnitBuffer> unit;
    bool end = false;
    ASSERT_EQ(ErrOk, reader->readNextNalUnit(unit, end));
    bytes.assign(unit->data(), unit->data() + unit->size());
    ASSERT_EQ(ErrOk, reader->getPosition(after));
  };
  int64_t start = -1;
  ASSERT_EQ(ErrOk, reader->getPosition(start));
  EXPECT_EQ(0, start);
  Bytes a, b, c, d;
  int64_t posA, posB, posC, posD;
  next(a, posA);
  EXPECT_EQ(6, posA);  // left at the next start code
  next(b, posB);
  EXPECT_EQ(11, posB);
  next(c, posC);
  // The long unit begins at offset 14 and has 3000 bytes, so the position is 3014, the first byte
  // of the following start code.
  EXPECT_EQ(3014, posC);
  EXPECT_EQ(3014, reader->tell());
  // Back to the second unit: the same bytes again.
  ASSERT_EQ(ErrOk, reader->setPosition(posA));
  next(d, posD);
  EXPECT_EQ(b, d);
  EXPECT_EQ(posB, posD);
  next(d, posD);
  EXPECT_EQ(c, d);
  next(d, posD);
  EXPECT_EQ(Bytes{0x0B}, d);
  // No start code follows the last unit, so the position is the file size, 3014 + 3 + 1 = 3018.
  EXPECT_EQ(static_cast<int64_t>(stream.size()), posD);
  ASSERT_EQ(ErrOk, reader->setPosition(0));
  next(d, posD);
  EXPECT_EQ(a, d);
  EXPECT_EQ(ErrFailed, reader->setPosition(-5));
}

TEST_F(ByteStream, NalUnitBufferOwnership) {
  NalUnitBuffer a;
  uint8_t* block = new uint8_t[8]{1, 2, 3, 4, 5, 6, 7, 8};
  // The test has no delete[] because the block goes to the buffer here, with the unit's four bytes
  // starting at the block's third byte.
  ASSERT_EQ(ErrOk, a.set(block + 2, 4, block, 8));
  NalUnitView view = NalUnitView::of(a);
  EXPECT_EQ(block + 2, view.m_pucData);
  EXPECT_EQ(block, view.m_pucBlock);
  EXPECT_EQ(8u, view.m_uiBlockSize);
  NalUnitBuffer b;
  ASSERT_EQ(ErrOk, b.takeOver(a));
  EXPECT_EQ(0u, a.size());
  EXPECT_EQ(nullptr, a.data());
  uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(ErrOk, b.takeBytes(data, size));  // data not at the block start: copied
  ASSERT_EQ(4u, size);
  EXPECT_EQ(3, data[0]);
  EXPECT_EQ(6, data[3]);
  EXPECT_EQ(0u, b.size());
  ASSERT_EQ(ErrOk, b.set(data, size, nullptr, 0));  // null block stands for the data
  view = NalUnitView::of(b);
  EXPECT_EQ(data, view.m_pucBlock);
  EXPECT_EQ(4u, view.m_uiBlockSize);
  ASSERT_EQ(ErrOk, b.clear());
  EXPECT_EQ(nullptr, b.data());
}

}  // namespace
}  // namespace h264
