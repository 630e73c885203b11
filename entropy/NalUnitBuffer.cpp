/*
 * Keeps the bytes of a NAL unit as a position inside an owned heap block. The data may start after
 * the block does, so the block pointer is the one to delete. Setting or taking over replaces the
 * held block, while detach and a successful takeBytes pass ownership to the caller and leave the
 * buffer empty.
 */
#include "entropy/NalUnitBuffer.h"

#include <cstring>
#include <new>

namespace h264 {

NalUnitBuffer::~NalUnitBuffer() { delete[] m_pucBlock; }

Result NalUnitBuffer::set(uint8_t* data, uint32_t size, uint8_t* block, uint32_t blockSize) {
  uint8_t* newBlock = block ? block : data;
  // Moving the data position within the block already held must not free that block.
  if (m_pucBlock != newBlock)
    delete[] m_pucBlock;
  m_pucData = data;
  m_uiSize = size;
  m_pucBlock = newBlock;
  m_uiBlockSize = blockSize ? blockSize : size;
  return ErrOk;
}

Result NalUnitBuffer::takeOver(ByteBuffer& other) {
  if (&other == this)
    return ErrOk;
  uint8_t* data = nullptr;
  uint8_t* block = nullptr;
  uint32_t size = 0;
  uint32_t blockSize = 0;
  // Detaching comes before the delete, so a failure here leaves this buffer's own bytes in place.
  RV_CHECK(other.detach(data, size, block, blockSize));
  delete[] m_pucBlock;
  m_pucData = data;
  m_uiSize = size;
  m_pucBlock = block;
  m_uiBlockSize = blockSize;
  return ErrOk;
}

Result NalUnitBuffer::detach(uint8_t*& data, uint32_t& size, uint8_t*& block, uint32_t& blockSize) {
  data = m_pucData;
  size = m_uiSize;
  block = m_pucBlock;
  blockSize = m_uiBlockSize;
  m_pucData = m_pucBlock = nullptr;
  m_uiSize = m_uiBlockSize = 0;
  return ErrOk;
}

Result NalUnitBuffer::takeBytes(uint8_t*& data, uint32_t& size) {
  // Data at the start of the block can be handed out without a copy; at an offset the caller could
  // not delete[] the pointer.
  if (m_pucData == m_pucBlock) {
    data = m_pucData;
    size = m_uiSize;
  } else {
    uint8_t* copy = nullptr;
    if (m_uiSize) {
      copy = new (std::nothrow) uint8_t[m_uiSize];
      RV_CHECK_COND(copy != nullptr, ErrFailed);
      std::memcpy(copy, m_pucData, m_uiSize);
    }
    delete[] m_pucBlock;
    data = copy;
    size = m_uiSize;
  }
  m_pucData = m_pucBlock = nullptr;
  m_uiSize = m_uiBlockSize = 0;
  return ErrOk;
}

Result NalUnitBuffer::clear() {
  delete[] m_pucBlock;
  m_pucData = m_pucBlock = nullptr;
  m_uiSize = m_uiBlockSize = 0;
  return ErrOk;
}

}  // namespace h264
