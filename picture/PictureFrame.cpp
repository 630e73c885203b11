/*
 * Ties a frame and its two fields to one allocation, in 8-bit and in 16-bit form. The frame view
 * binds first and owns what it allocates; the fields then attach to the same pointer and reach
 * alternate rows through their own origins and strides. The 8-bit member of the 16-bit frame
 * shares its layout but is bound separately.
 */
#include "picture/PictureFrame.h"

namespace h264 {

void BytePictureFrame::setLayout(PictureLayout* layout) {
  m_cTop.setLayout(layout, PicTopField);
  m_cBottom.setLayout(layout, PicBottomField);
  m_cFrame.setLayout(layout, PicFrame);
}

Result BytePictureFrame::bindMemory(uint8_t* memory) {
  // A null pointer is replaced through the reference by the new allocation, which is what the
  // fields then attach to.
  RV_CHECK(m_cFrame.bind(memory));
  if (m_cTop.attach(memory) != ErrOk || m_cBottom.attach(memory) != ErrOk) {
    release();
    return ErrFailed;
  }
  return ErrOk;
}

void BytePictureFrame::release() {
  m_cTop.unbind();
  m_cBottom.unbind();
  m_cFrame.unbind();
}

BytePictureBuffer& BytePictureFrame::view(int32_t structure) {
  return structure == PicTopField ? m_cTop : (structure == PicBottomField ? m_cBottom : m_cFrame);
}

const BytePictureBuffer& BytePictureFrame::view(int32_t structure) const {
  return structure == PicTopField ? m_cTop : (structure == PicBottomField ? m_cBottom : m_cFrame);
}

void PictureFrame::setLayout(PictureLayout* layout) {
  m_cTop.setLayout(layout, PicTopField);
  m_cBottom.setLayout(layout, PicBottomField);
  m_cFrame.setLayout(layout, PicFrame);
  m_cBytes.setLayout(layout);
}

Result PictureFrame::bindMemory(bool withSecond) {
  // Filled below: no zeroing first.
  RV_CHECK(m_cFrame.bindMemory(withSecond, false));
  int16_t* mem = m_cFrame.main().samples();
  int16_t* mem2 = withSecond ? m_cFrame.second().samples() : nullptr;
  if (m_cTop.attachMemory(mem, mem2) != ErrOk || m_cBottom.attachMemory(mem, mem2) != ErrOk) {
    release();
    return ErrFailed;
  }
  m_cTop.setOwner(this);
  m_cBottom.setOwner(this);
  m_cFrame.setOwner(this);
  // One fill covers the fields too, since they share this memory. It has to happen here because
  // the main buffer was allocated without zeroing.
  m_cFrame.main().fillBytes128();
  topPoc = bottomPoc = poc = 0;
  return ErrOk;
}

void PictureFrame::release() {
  // The fields only drop their pointers; the memory itself goes with the frame.
  m_cTop.release();
  m_cBottom.release();
  m_cFrame.release();
}

Picture& PictureFrame::picture(int32_t structure) {
  return structure == PicTopField ? m_cTop : (structure == PicBottomField ? m_cBottom : m_cFrame);
}

const Picture& PictureFrame::picture(int32_t structure) const {
  return structure == PicTopField ? m_cTop : (structure == PicBottomField ? m_cBottom : m_cFrame);
}

}  // namespace h264
