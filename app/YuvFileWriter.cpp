#include "app/YuvFileWriter.h"

#include <cstdio>
#include <new>

namespace h264 {

Result YuvFileWriter::create(std::unique_ptr<YuvFileWriter>& writer, const std::string& fileName) {
  if (fileName.empty())
    return ErrFailed;
  writer.reset(new (std::nothrow) YuvFileWriter);
  RV_CHECK_COND(writer != nullptr, ErrFailed);
  if (writer->m_cFile.open(fileName, LowLevelFile::WriteTruncate, 0777) != ErrOk) {
    std::fprintf(stderr, "failed to open YUV output file %s\n", fileName.c_str());
    return ErrFailed;
  }
  return ErrOk;
}

Result YuvFileWriter::writeFrame(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, uint32_t height,
                                 uint32_t width, uint32_t lumaStride) {
  RV_CHECK_COND(luma != nullptr && cb != nullptr && cr != nullptr, ErrFailed);
  m_cLast = {};
  if (height == 0 || width == 0)
    return ErrOk;
  RV_CHECK_COND(static_cast<uint64_t>(height) * width * 3 / 2 <= 0xFFFFFFFFu, ErrFailed);
  m_cLast = {luma, cb, cr, height, width, lumaStride};
  return xWrite(m_cLast);
}

// The rows straight from the caller's planes: the kernel gathers them, no frame-sized copy.
Result YuvFileWriter::xWrite(const Planes& p) {
  RV_CHECK(m_cFile.writeRows(p.luma, p.width, p.lumaStride, p.height));
  if (p.height < 2 || p.width < 2)
    return ErrOk;
  RV_CHECK(m_cFile.writeRows(p.cb, p.width / 2, p.lumaStride / 2, p.height / 2));
  return m_cFile.writeRows(p.cr, p.width / 2, p.lumaStride / 2, p.height / 2);
}

Result YuvFileWriter::writeLastFrameAgain() {
  if (m_cLast.luma == nullptr)
    return ErrOk;
  return xWrite(m_cLast);
}

Result YuvFileWriter::destroy() {
  if (m_cFile.isOpen())
    RV_CHECK(m_cFile.close());
  return ErrOk;
}

}  // namespace h264
