/*
 * Cuts a byte stream file into NAL units through a block buffer that slides along the file. open()
 * places the file, readNextNalUnit() skips one start code, searches for the next and copies out
 * the bytes between them, and xFill() brings in more bytes when the search runs dry. A file offset
 * equals m_iBufferStart plus an index into the buffer, and the methods share that relation.
 * Because xFill() may shift the buffer, whatever must survive a refill is held as a file offset,
 * not as an index.
 */
#include "app/ByteStreamReader.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/ErrorContext.h"

namespace h264 {

namespace {
constexpr size_t kReadBlock = 1 << 18;
// Eight times this limit is 0xFFFFFFF8, which still fits in a uint32_t.
constexpr size_t kMaxNalUnitSize = 0x1FFFFFFF;  // keeps bit counts within 32 bits
}  // namespace

Result ByteStreamReader::create(std::unique_ptr<ByteStreamReader>& reader) {
  reader.reset(new (std::nothrow) ByteStreamReader);
  return reader ? ErrOk : ErrFailed;
}

Result ByteStreamReader::open(const std::string& fileName) {
  if (m_cFile.open(fileName, LowLevelFile::ReadOnly, 0777) != ErrOk) {
    std::fprintf(stderr, "failed to open input bitstream file %s\n", fileName.c_str());
    return ErrFailed;
  }
  uint8_t head[4] = {0, 0, 0, 0};
  uint32_t got = 0;
  // An empty file fails here with ErrEndOfFile while the descriptor stays open; callers tell the
  // two open failures apart by that code.
  RV_CHECK(m_cFile.read(head, 4, got));
  // A three-byte start code at the very start: begin one byte in, so that the start
  // code skip sees 00 01 like any other unit.
  const int64_t start = (got >= 3 && head[0] == 0 && head[1] == 0 && head[2] == 1) ? 1 : 0;
  RV_CHECK(m_cFile.seek(start, LowLevelFile::FromStart));
  m_iBufferStart = start;
  m_uiBufferLength = 0;
  m_uiBufferPos = 0;
  return ErrOk;
}

// Dropping bytes moves the rest to the front, so buffer indices held by the caller are stale after
// this call. A keepFrom beyond the valid bytes drops nothing.
Result ByteStreamReader::xFill(int64_t keepFrom, size_t& added) {
  added = 0;
  if (keepFrom > m_iBufferStart) {
    const size_t drop = static_cast<size_t>(keepFrom - m_iBufferStart);
    if (drop > 0 && drop <= m_uiBufferLength) {
      std::memmove(m_acBuffer.data(), m_acBuffer.data() + drop, m_uiBufferLength - drop);
      m_uiBufferLength -= drop;
      m_uiBufferPos -= drop;
      m_iBufferStart += static_cast<int64_t>(drop);
    }
  }
  try {
    // The vector's size is capacity, not content: m_uiBufferLength marks the valid part. It grows
    // when less than one block of room is left, so a long unit ends up held in one piece.
    if (m_acBuffer.size() - m_uiBufferLength < kReadBlock)
      m_acBuffer.resize(m_uiBufferLength + kReadBlock);
  } catch (const std::bad_alloc&) {
    return ErrFailed;
  }
  uint32_t got = 0;
  const Result r = m_cFile.read(m_acBuffer.data() + m_uiBufferLength,
                                static_cast<uint32_t>(m_acBuffer.size() - m_uiBufferLength), got);
  // The end of the file is no error here; the caller sees it as added == 0.
  if (r == ErrEndOfFile)
    return ErrOk;
  RV_CHECK(r);
  m_uiBufferLength += got;
  added = got;
  return ErrOk;
}

Result ByteStreamReader::readNextNalUnit(std::unique_ptr<NalUnitBuffer>& unit, bool& endOfStream) {
  unit.reset(new (std::nothrow) NalUnitBuffer);
  RV_CHECK_COND(unit != nullptr, ErrFailed);
  endOfStream = false;
  RV_CHECK_COND(m_cFile.isOpen(), ErrFailed);

  // Refills keep the bytes from here on, so a caller can go back to the start of this unit without
  // a seek.
  const int64_t callStart = m_iBufferStart + static_cast<int64_t>(m_uiBufferPos);
  size_t added = 0;

  // Start code: one or more zero bytes, then a one.
  uint32_t zeros = 0;
  for (;;) {
    // Zero bytes with nothing behind them, such as padding at the end of the file, count as a
    // normal end of the stream.
    if (m_uiBufferPos == m_uiBufferLength) {
      RV_CHECK(xFill(callStart, added));
      if (added == 0) {
        endOfStream = true;
        return ErrOk;
      }
    }
    const uint8_t byte = m_acBuffer[m_uiBufferPos++];
    if (byte == 0) {
      zeros++;
      continue;
    }
    RV_CHECK_CAUSE(byte == 1 && zeros > 0, ErrFailed, m_pcErrorContext,
                   "bad byte stream: byte 0x%02x at byte %lld where a start code should be", byte,
                   static_cast<long long>(m_iBufferStart + static_cast<int64_t>(m_uiBufferPos) - 1));
    break;
  }

  // End: the first 00 00 01 at or after the unit's first byte, else the end of the file.
  const int64_t unitStart = m_iBufferStart + static_cast<int64_t>(m_uiBufferPos);
  // With a unit starting at index 10 the search begins at 12. A 01 found there with zeros at 10
  // and 11 gives length 12 - 2 - 10 = 0, and the two look-back reads never reach before the unit.
  size_t searchFrom = m_uiBufferPos + 2;  // position of the 01 of a start code at offset 0
  size_t length = 0;
  bool found = false;
  for (;;) {
    const size_t unitPos = static_cast<size_t>(unitStart - m_iBufferStart);
    while (searchFrom < m_uiBufferLength) {
      const void* hit = std::memchr(m_acBuffer.data() + searchFrom, 0x01, m_uiBufferLength - searchFrom);
      if (hit == nullptr) {
        searchFrom = m_uiBufferLength;
        break;
      }
      const size_t one = static_cast<size_t>(static_cast<const uint8_t*>(hit) - m_acBuffer.data());
      if (m_acBuffer[one - 1] == 0 && m_acBuffer[one - 2] == 0) {
        length = one - 2 - unitPos;
        found = true;
        break;
      }
      searchFrom = one + 1;
    }
    if (found)
      break;
    // Saved as a file offset because the refill may shift the buffer; the search then resumes
    // where it stopped and does not scan bytes twice.
    const int64_t searchFromOffset = m_iBufferStart + static_cast<int64_t>(searchFrom);
    RV_CHECK(xFill(callStart, added));
    searchFrom = static_cast<size_t>(searchFromOffset - m_iBufferStart);
    if (added == 0) {
      // The last unit takes all bytes left, trailing zeros included.
      length = m_uiBufferLength - static_cast<size_t>(unitStart - m_iBufferStart);
      // a start code with nothing after it
      RV_CHECK_CAUSE(length > 0, ErrFailed, m_pcErrorContext, "bad byte stream: the file ends with a start code");
      break;
    }
  }

  if (length == 0) {  // two start codes in a row end the stream
    endOfStream = true;
    return ErrOk;
  }
  RV_CHECK_CAUSE(length <= kMaxNalUnitSize, ErrFailed, m_pcErrorContext, "NAL unit of %zu bytes is too large", length);
  uint8_t* block = new (std::nothrow) uint8_t[length];
  RV_CHECK_COND(block != nullptr, ErrFailed);
  const size_t unitPos = static_cast<size_t>(unitStart - m_iBufferStart);
  std::memcpy(block, m_acBuffer.data() + unitPos, length);
  unit->set(block, static_cast<uint32_t>(length), block, static_cast<uint32_t>(length));
  // Leaves the position on the first zero of the next start code, which the next call needs to
  // count its zeros.
  m_uiBufferPos = unitPos + length;
  return ErrOk;
}

Result ByteStreamReader::releaseNalUnit(std::unique_ptr<NalUnitBuffer>& unit) {
  RV_CHECK_COND(unit != nullptr, ErrFailed);
  unit->clear();
  unit.reset();
  return ErrOk;
}

Result ByteStreamReader::getPosition(int64_t& position) {
  RV_CHECK_COND(m_cFile.isOpen(), ErrFailed);
  position = m_iBufferStart + static_cast<int64_t>(m_uiBufferPos);
  return ErrOk;
}

Result ByteStreamReader::setPosition(int64_t position) {
  RV_CHECK_COND(m_cFile.isOpen(), ErrFailed);
  // The upper end is inclusive: a position right after the valid bytes needs no seek, since the
  // file already stands there and the next read refills.
  if (position >= m_iBufferStart && position <= m_iBufferStart + static_cast<int64_t>(m_uiBufferLength)) {
    m_uiBufferPos = static_cast<size_t>(position - m_iBufferStart);
    return ErrOk;
  }
  RV_CHECK(m_cFile.seek(position, LowLevelFile::FromStart));
  m_iBufferStart = position;
  m_uiBufferLength = 0;
  m_uiBufferPos = 0;
  return ErrOk;
}

int64_t ByteStreamReader::tell() const {
  if (!m_cFile.isOpen())
    return -1;
  return m_iBufferStart + static_cast<int64_t>(m_uiBufferPos);
}

// Closing a reader that is not open succeeds, so it can be called again after a close.
Result ByteStreamReader::close() {
  if (!m_cFile.isOpen())
    return ErrOk;
  m_uiBufferLength = m_uiBufferPos = 0;
  return m_cFile.close();
}

}  // namespace h264
