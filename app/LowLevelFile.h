#pragma once
#include <cstdint>
#include <string>

#include "common/Result.h"

namespace h264 {

// Thin wrapper around an operating-system file descriptor; -1 when no file is open.
class LowLevelFile {
 public:
  enum Mode { ReadOnly = 0, WriteTruncate = 1, WriteAppend = 2, ReadWrite = 3 };
  enum Origin { FromStart = 0, FromCurrent = 1 };

  LowLevelFile() = default;
  LowLevelFile(const LowLevelFile&) = delete;
  LowLevelFile& operator=(const LowLevelFile&) = delete;
  ~LowLevelFile();

  Result open(const std::string& name, int32_t mode, uint32_t permission = 0777);
  Result close();
  // Reads at most count bytes: ErrEndOfFile when none, the OS error number on failure.
  Result read(uint8_t* buffer, uint32_t count, uint32_t& bytesRead);
  Result write(const uint8_t* bytes, uint32_t count);
  // rows rows of width bytes each, stride bytes apart, written as one run of bytes; no copy is
  // made of them first.
  Result writeRows(const uint8_t* first, uint32_t width, uint32_t stride, uint32_t rows);
  Result seek(int64_t offset, Origin origin);
  int64_t tell() const;
  bool isOpen() const { return m_iFd >= 0; }

 private:
  int32_t m_iFd = -1;
};

}  // namespace h264
