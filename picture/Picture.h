#pragma once
#include <cstdint>

#include "common/Result.h"
#include "picture/PictureBuffer.h"

namespace h264 {

class PictureFrame;

// One picture of one structure: a main 16-bit buffer and an optional second one
// (a filtered copy derived by the layer decoder).
class Picture {
 public:
  Picture() = default;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  void setLayout(PictureLayout* layout, int32_t structure);
  // Binds the main buffer (allocating) and, with withSecond, the second one; clears prepared.
  // zeroMain clear: the main buffer's samples stay undefined (its caller fills it).
  Result bindMemory(bool withSecond, bool zeroMain = true);
  // Attaches existing memory (owned elsewhere, e.g. by the frame view).
  Result attachMemory(int16_t* mainMem, int16_t* secondMem);
  void release();
  void releaseSecond();

  PictureBuffer& main() { return m_cMain; }
  const PictureBuffer& main() const { return m_cMain; }
  PictureBuffer& second() { return m_cSecond; }
  const PictureBuffer& second() const { return m_cSecond; }
  int32_t structure() const { return m_iStructure; }
  bool secondValid() const { return m_bSecondValid; }
  bool prepared() const { return m_bPrepared; }
  void setPrepared(bool prepared) { m_bPrepared = prepared; }
  void* aux() const { return m_pAux; }
  void setAux(void* aux) { m_pAux = aux; }
  PictureFrame* owner() const { return m_pcOwner; }
  void setOwner(PictureFrame* owner) { m_pcOwner = owner; }

 private:
  PictureBuffer m_cMain;
  PictureBuffer m_cSecond;
  int32_t m_iStructure = PicFrame;
  bool m_bSecondValid = false;
  bool m_bPrepared = false;
  void* m_pAux = nullptr;
  PictureFrame* m_pcOwner = nullptr;
};

}  // namespace h264
