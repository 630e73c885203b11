/*
 * Puts a typed view on planar samples: setLayout picks the view, bind allocates or attaches
 * memory, and the plane accessors add the view's offsets to one base pointer. Several buffers can
 * share an allocation, and the one that allocated it frees it. The view points into the layout, so
 * the layout must outlive the buffer.
 */
#include "picture/PictureBufferBase.h"

#include <cstring>
#include <new>

namespace h264 {

template <typename T>
void padPlane(T* origin, int32_t stride, int32_t width, int32_t height, int32_t margin, int32_t rows) {
  // The sides are filled first, so that the row copies below, which start at origin - margin,
  // carry the corners along.
  for (int32_t y = 0; y < height; ++y) {
    T* row = origin + y * stride;
    const T first = row[0], last = row[width - 1];
    for (int32_t x = 1; x <= margin; ++x) {
      row[-x] = first;
      row[width - 1 + x] = last;
    }
  }
  const size_t bytes = static_cast<size_t>(width + 2 * margin) * sizeof(T);
  const T* lastRow = origin + (height - 1) * stride - margin;
  for (int32_t n = 1; n <= rows; ++n) std::memcpy(const_cast<T*>(lastRow) + n * stride, lastRow, bytes);
  const T* firstRow = origin - margin;
  for (int32_t n = 1; n <= rows; ++n) std::memcpy(const_cast<T*>(firstRow) - n * stride, firstRow, bytes);
}

template <typename T>
void PictureBufferBase<T>::setLayout(PictureLayout* layout, int32_t structure) {
  m_pcLayout = layout;
  m_iStructure = structure;
  m_pcView = layout ? layout->viewPtr(structure) : nullptr;
}

template <typename T>
Result PictureBufferBase<T>::bind(T*& memory, bool zeroed) {
  // setLayout sets layout and view together, so a non-null layout here also guarantees the view
  // read below.
  RV_CHECK_COND(!m_pSamples && m_pcLayout && m_pcLayout->isInitialised(), ErrFailed);
  if (!memory) {
    const uint32_t n = m_pcLayout->allocationSize();
    m_owned.reset(zeroed ? new (std::nothrow) T[n]() : new (std::nothrow) T[n]);
    RV_CHECK_COND(m_owned != nullptr, ErrFailed);
    memory = m_owned.get();
  }
  m_pSamples = memory;
  m_iLumaStride = m_pcView->lumaStride;
  // The position lives in the shared layout, so this also moves the macroblock pointers of the
  // other buffers on it.
  m_pcLayout->setMbPosition(0, 0, false);
  return ErrOk;
}

template <typename T>
void PictureBufferBase<T>::unbind() {
  m_owned.reset();
  m_pSamples = nullptr;
}

template <typename T>
void PictureBufferBase<T>::clear() {
  if (m_pSamples) std::memset(m_pSamples, 0, allocationSize() * sizeof(T));
}

template <typename T>
void PictureBufferBase<T>::padMargins() {
  if (!m_pSamples) return;
  // The padding counts rows of a view: with margins 64 and 32 and shift 0, luma gets 32 rows and
  // 32 columns, chroma 16 and 16.
  const int32_t m = m_pcLayout->horizontalMargin(), n = m_pcLayout->verticalPadding();
  padPlane(luma(), lumaStride(), width(), height(), m, n);
  padPlane(cb(), chromaStride(), width() / 2, height() / 2, m / 2, n / 2);
  padPlane(cr(), chromaStride(), width() / 2, height() / 2, m / 2, n / 2);
}

template class PictureBufferBase<int16_t>;
template class PictureBufferBase<uint8_t>;
template void padPlane<int16_t>(int16_t*, int32_t, int32_t, int32_t, int32_t, int32_t);
template void padPlane<uint8_t>(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t);

}  // namespace h264
