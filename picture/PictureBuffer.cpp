/*
 * Adds a guard value in the last sample of a new allocation, and a byte fill that leaves each
 * 16-bit sample at 0x8080, that is -32640.
 */
#include "picture/PictureBuffer.h"

#include <cstring>

namespace h264 {

Result PictureBuffer::bind(int16_t*& memory, bool zeroed) {
  const bool allocating = memory == nullptr;
  RV_CHECK(PictureBufferBase<int16_t>::bind(memory, zeroed));
  if (allocating) m_pSamples[allocationSize() - 1] = 222;
  return ErrOk;
}

void PictureBuffer::fillBytes128() {
  if (m_pSamples) std::memset(m_pSamples, 128, allocationSize() * sizeof(int16_t));
}

}  // namespace h264
