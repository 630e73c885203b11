#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/LowLevelFile.h"
#include "common/Result.h"

namespace h264 {

// Writes pictures to a headerless planar 4:2:0 file: Y, then Cb, then Cr, 8 bits each.
class YuvFileWriter {
 public:
  // Fails, creating nothing, for an empty name. When the file cannot be opened the
  // writer is still handed out (the caller destroys it) and ErrFailed returned.
  static Result create(std::unique_ptr<YuvFileWriter>& writer, const std::string& fileName);
  YuvFileWriter() = default;
  YuvFileWriter(const YuvFileWriter&) = delete;
  YuvFileWriter& operator=(const YuvFileWriter&) = delete;
  virtual ~YuvFileWriter() = default;

  // height and width in luma samples; the chroma planes use half of each and of the stride. The
  // planes are read again by writeLastFrameAgain: the caller keeps them unchanged until the next
  // writeFrame.
  virtual Result writeFrame(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, uint32_t height,
                            uint32_t width, uint32_t lumaStride);
  // Writes the last written picture once more (nothing before the first one).
  virtual Result writeLastFrameAgain();
  // Closes the file; the caller frees the writer only when this succeeds.
  virtual Result destroy();

 private:
  struct Planes {
    const uint8_t* luma = nullptr;
    const uint8_t* cb = nullptr;
    const uint8_t* cr = nullptr;
    uint32_t height = 0, width = 0, lumaStride = 0;
  };
  Result xWrite(const Planes& planes);

  LowLevelFile m_cFile;
  Planes m_cLast;  // the last picture written, for repeats
};

}  // namespace h264
