#pragma once
#include <cstdint>

#include "common/Result.h"
#include "picture/BytePictureBuffer.h"
#include "picture/Picture.h"

namespace h264 {

// 8-bit frame and its two fields as views over one allocation (owned, or attached:
// e.g. an application output frame with the same layout).
class BytePictureFrame {
 public:
  BytePictureFrame() = default;
  BytePictureFrame(const BytePictureFrame&) = delete;
  BytePictureFrame& operator=(const BytePictureFrame&) = delete;

  void setLayout(PictureLayout* layout);
  // memory null: allocates; otherwise the three views address the given memory.
  Result bindMemory(uint8_t* memory = nullptr);
  void release();
  bool isBound() const { return m_cFrame.isBound(); }

  BytePictureBuffer& view(int32_t structure);
  const BytePictureBuffer& view(int32_t structure) const;
  BytePictureBuffer& frame() { return m_cFrame; }
  BytePictureBuffer& top() { return m_cTop; }
  BytePictureBuffer& bottom() { return m_cBottom; }

 private:
  BytePictureBuffer m_cTop;
  BytePictureBuffer m_cBottom;
  BytePictureBuffer m_cFrame;
};

// 16-bit frame with its two field pictures over one allocation, plus its 8-bit counterpart.
class PictureFrame {
 public:
  PictureFrame() = default;
  PictureFrame(const PictureFrame&) = delete;
  PictureFrame& operator=(const PictureFrame&) = delete;

  void setLayout(PictureLayout* layout);
  // Allocates the frame's main (and second) buffer, attaches the field pictures to the
  // same memory, fills the main buffer with the byte 128 and resets the POCs.
  Result bindMemory(bool withSecond);
  void release();

  Picture& picture(int32_t structure);
  const Picture& picture(int32_t structure) const;
  BytePictureFrame& bytes() { return m_cBytes; }

  int32_t topPoc = 0;
  int32_t bottomPoc = 0;
  int32_t poc = 0;

 private:
  Picture m_cTop;
  Picture m_cBottom;
  Picture m_cFrame;
  BytePictureFrame m_cBytes;
};

}  // namespace h264
