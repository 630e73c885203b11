#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/LowLevelFile.h"
#include "entropy/NalUnitBuffer.h"
#include "common/Result.h"

namespace h264 {

class ErrorContext;

// Delivers the NAL units of an Annex B byte stream one at a time, without their
// start codes. A unit ends before the next 00 00 01 (so it keeps any zero bytes in
// front of that), the last one at the end of the file.
//
// Reads go through a block buffer that keeps everything from the start of the
// current call, so that the decode loop's look-ahead and rewind over a unit costs
// no second file read; positions are byte offsets into the file.
class ByteStreamReader {
 public:
  static Result create(std::unique_ptr<ByteStreamReader>& reader);
  ByteStreamReader() = default;
  ByteStreamReader(const ByteStreamReader&) = delete;
  ByteStreamReader& operator=(const ByteStreamReader&) = delete;
  virtual ~ByteStreamReader() = default;

  Result open(const std::string& fileName);
  // Where byte-stream errors are described (optional).
  void setErrorContext(ErrorContext* context) { m_pcErrorContext = context; }

  // unit is always handed out (empty at the end of the stream, endOfStream set).
  virtual Result readNextNalUnit(std::unique_ptr<NalUnitBuffer>& unit, bool& endOfStream);
  virtual Result releaseNalUnit(std::unique_ptr<NalUnitBuffer>& unit);
  virtual Result getPosition(int64_t& position);
  virtual Result setPosition(int64_t position);
  virtual int64_t tell() const;
  virtual Result close();

 private:
  // Appends file bytes to the block buffer, first dropping what lies before
  // keepFrom (a file offset). added is 0 at the end of the file.
  Result xFill(int64_t keepFrom, size_t& added);

  LowLevelFile m_cFile;
  ErrorContext* m_pcErrorContext = nullptr;
  std::vector<uint8_t> m_acBuffer;
  int64_t m_iBufferStart = 0;  // file offset of m_acBuffer[0]
  size_t m_uiBufferLength = 0;  // valid bytes; the file is positioned right after them
  size_t m_uiBufferPos = 0;     // the reader's position within the buffer
};

}  // namespace h264
