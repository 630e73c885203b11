#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"

namespace h264 {

// Owner of a run of bytes inside a heap block. The block is allocated with new[].
class ByteBuffer {
 public:
  virtual ~ByteBuffer() = default;
  virtual Result check() const = 0;
  // Takes ownership of block (data itself when block is null); blockSize 0 stands for size.
  virtual Result set(uint8_t* data, uint32_t size, uint8_t* block, uint32_t blockSize) = 0;
  virtual Result takeOver(ByteBuffer& other) = 0;
  virtual Result detach(uint8_t*& data, uint32_t& size, uint8_t*& block, uint32_t& blockSize) = 0;
  // Hands out the bytes in a block of their own that starts at the data.
  virtual Result takeBytes(uint8_t*& data, uint32_t& size) = 0;
  virtual Result clear() = 0;
  virtual uint32_t size() const = 0;
  virtual uint32_t getSize() const = 0;
};

// One NAL unit without its start code.
class NalUnitBuffer : public ByteBuffer {
 public:
  NalUnitBuffer() = default;
  NalUnitBuffer(const NalUnitBuffer&) = delete;
  NalUnitBuffer& operator=(const NalUnitBuffer&) = delete;
  ~NalUnitBuffer() override;

  Result check() const override { return ErrOk; }
  Result set(uint8_t* data, uint32_t size, uint8_t* block, uint32_t blockSize) override;
  Result takeOver(ByteBuffer& other) override;
  Result detach(uint8_t*& data, uint32_t& size, uint8_t*& block, uint32_t& blockSize) override;
  Result takeBytes(uint8_t*& data, uint32_t& size) override;
  Result clear() override;
  uint32_t size() const override { return m_uiSize; }
  uint32_t getSize() const override { return m_uiSize; }

  uint8_t* data() const { return m_pucData; }
  uint8_t* block() const { return m_pucBlock; }
  uint32_t blockSize() const { return m_uiBlockSize; }

 private:
  uint8_t* m_pucData = nullptr;
  uint8_t* m_pucBlock = nullptr;
  uint32_t m_uiSize = 0;
  uint32_t m_uiBlockSize = 0;
};

// Non-owning view of a NalUnitBuffer handed to the decoder, which reads data and
// size and may rewrite the bytes in place.
struct NalUnitView {
  uint8_t* m_pucData = nullptr;
  uint8_t* m_pucBlock = nullptr;
  uint32_t m_uiSize = 0;
  uint32_t m_uiBlockSize = 0;

  static NalUnitView of(const NalUnitBuffer& buffer) {
    NalUnitView view;
    view.m_pucData = buffer.data();
    view.m_pucBlock = buffer.block() ? buffer.block() : buffer.data();
    view.m_uiSize = buffer.size();
    view.m_uiBlockSize = buffer.blockSize() ? buffer.blockSize() : buffer.size();
    return view;
  }
  bool empty() const { return m_pucData == nullptr || m_uiSize == 0; }
};

}  // namespace h264
