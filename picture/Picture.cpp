/*
 * Binds and unbinds a main and an optional second sample buffer as one unit, so a failure on the
 * second undoes the first. A layout must be set before memory is bound, and each successful bind
 * or release clears the prepared flag.
 */
#include "picture/Picture.h"

namespace h264 {

void Picture::setLayout(PictureLayout* layout, int32_t structure) {
  m_iStructure = structure;
  m_cMain.setLayout(layout, structure);
  m_cSecond.setLayout(layout, structure);
}

Result Picture::bindMemory(bool withSecond, bool zeroMain) {
  int16_t* mem = nullptr;
  RV_CHECK(m_cMain.bind(mem, zeroMain));
  if (withSecond) {
    int16_t* mem2 = nullptr;
    Result r = m_cSecond.bind(mem2);
    if (r != ErrOk) {
      // Left bound, the main buffer would make the next bindMemory fail, because bind refuses a
      // buffer that already has samples.
      m_cMain.unbind();
      return r;
    }
  }
  m_bSecondValid = withSecond;
  m_bPrepared = false;
  return ErrOk;
}

Result Picture::attachMemory(int16_t* mainMem, int16_t* secondMem) {
  RV_CHECK_COND(mainMem != nullptr, ErrFailed);
  RV_CHECK(m_cMain.attach(mainMem));
  if (secondMem) {
    Result r = m_cSecond.attach(secondMem);
    if (r != ErrOk) {
      m_cMain.unbind();
      return r;
    }
  }
  m_bSecondValid = secondMem != nullptr;
  m_bPrepared = false;
  return ErrOk;
}

void Picture::release() {
  m_cMain.unbind();
  m_cSecond.unbind();
  m_bSecondValid = false;
  m_bPrepared = false;
  m_pcOwner = nullptr;
}

void Picture::releaseSecond() {
  m_cSecond.unbind();
  m_bSecondValid = false;
  m_bPrepared = false;
}

}  // namespace h264
