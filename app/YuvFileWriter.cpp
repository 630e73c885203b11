#include "app/YuvFileWriter.h"

#include <cstdio>
#include <cstring>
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
  const uint32_t chromaHeight = height / 2;
  const uint32_t chromaWidth = width / 2;
  const uint32_t chromaStride = lumaStride / 2;
  const uint64_t total = static_cast<uint64_t>(height) * width + 2ull * chromaHeight * chromaWidth;
  if (total == 0)
    return ErrOk;
  RV_CHECK_COND(total <= 0xFFFFFFFFu, ErrFailed);
  try {
    m_acFrame.resize(static_cast<size_t>(total));
  } catch (const std::bad_alloc&) {
    return ErrFailed;
  }
  uint8_t* out = m_acFrame.data();
  for (uint32_t r = 0; r < height; r++, out += width)
    std::memcpy(out, luma + static_cast<size_t>(r) * lumaStride, width);
  for (const uint8_t* plane : {cb, cr})
    for (uint32_t r = 0; r < chromaHeight; r++, out += chromaWidth)
      std::memcpy(out, plane + static_cast<size_t>(r) * chromaStride, chromaWidth);
  return m_cFile.write(m_acFrame.data(), static_cast<uint32_t>(total));
}

Result YuvFileWriter::writeLastFrameAgain() {
  if (m_acFrame.empty())
    return ErrOk;
  return m_cFile.write(m_acFrame.data(), static_cast<uint32_t>(m_acFrame.size()));
}

Result YuvFileWriter::destroy() {
  if (m_cFile.isOpen())
    RV_CHECK(m_cFile.close());
  return ErrOk;
}

}  // namespace h264
