#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"
#include "picture/PictureLayout.h"

namespace h264 {

// A view (frame or one field) over a planar 4:2:0 allocation laid out by a PictureLayout.
// T is int16_t (PictureBuffer) or uint8_t (BytePictureBuffer).
template <typename T>
class PictureBufferBase {
 public:
  PictureBufferBase() = default;
  PictureBufferBase(PictureLayout* layout, int32_t structure) { setLayout(layout, structure); }
  PictureBufferBase(const PictureBufferBase&) = delete;
  PictureBufferBase& operator=(const PictureBufferBase&) = delete;

  // Binds the view of that structure; no memory. Only while unbound.
  void setLayout(PictureLayout* layout, int32_t structure);

  // memory null: allocates layout.allocationSize() samples, owns them and returns them
  // through the reference; otherwise attaches the given memory without owning it.
  // Fails when already bound or the layout is not initialised. zeroed clear: a new allocation's
  // samples stay undefined, for callers that fill it at once.
  Result bind(T*& memory, bool zeroed = true);
  Result attach(T* memory) { return bind(memory); }
  void unbind();
  void clear();       // all samples of the allocation to 0
  void padMargins();  // replicates the edge samples of each plane into the margins

  bool isBound() const { return m_pSamples != nullptr; }
  bool ownsMemory() const { return m_owned != nullptr; }
  int32_t structure() const { return m_iStructure; }
  PictureLayout* layout() const { return m_pcLayout; }
  const PictureView& view() const { return *m_pcView; }

  T* samples() { return m_pSamples; }
  const T* samples() const { return m_pSamples; }
  T* luma() { return m_pSamples + m_pcView->lumaOrigin; }
  T* cb() { return m_pSamples + m_pcView->cbOrigin; }
  T* cr() { return m_pSamples + m_pcView->crOrigin; }
  const T* luma() const { return m_pSamples + m_pcView->lumaOrigin; }
  const T* cb() const { return m_pSamples + m_pcView->cbOrigin; }
  const T* cr() const { return m_pSamples + m_pcView->crOrigin; }
  // Top-left samples of the current macroblock (PictureLayout::setMbPosition).
  T* lumaMb() { return m_pSamples + m_pcView->curLuma; }
  T* cbMb() { return m_pSamples + m_pcView->curCb; }
  T* crMb() { return m_pSamples + m_pcView->curCr; }
  const T* lumaMb() const { return m_pSamples + m_pcView->curLuma; }
  const T* cbMb() const { return m_pSamples + m_pcView->curCb; }
  const T* crMb() const { return m_pSamples + m_pcView->curCr; }

  int32_t lumaStride() const { return m_iLumaStride; }
  int32_t chromaStride() const { return m_iLumaStride >> 1; }
  int32_t width() const { return m_pcView->lumaWidth; }
  int32_t height() const { return m_pcView->lumaHeight; }
  uint32_t allocationSize() const { return m_pcLayout->allocationSize(); }

 protected:
  PictureLayout* m_pcLayout = nullptr;
  const PictureView* m_pcView = nullptr;
  int32_t m_iStructure = PicFrame;
  int32_t m_iLumaStride = 0;
  T* m_pSamples = nullptr;
  std::unique_ptr<T[]> m_owned;
};

// Replicates the edge samples of one plane: each row's m samples left and right take its
// first and last sample, then n rows above and below copy the first and last row, margins included.
template <typename T>
void padPlane(T* origin, int32_t stride, int32_t width, int32_t height, int32_t margin, int32_t rows);

extern template class PictureBufferBase<int16_t>;
extern template class PictureBufferBase<uint8_t>;
extern template void padPlane<int16_t>(int16_t*, int32_t, int32_t, int32_t, int32_t, int32_t);
extern template void padPlane<uint8_t>(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t);

}  // namespace h264
