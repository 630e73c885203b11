#pragma once
#include <cstdint>

#include "common/Result.h"

namespace h264 {

// Reads header syntax elements. The label names the element ("SPS: profile_idc");
// it documents the call site and is never printed or stored.
class HeaderSyntaxReader {
 public:
  virtual ~HeaderSyntaxReader() = default;
  virtual Result readSvlc(int32_t& value, const char* label) = 0;
  virtual Result readUvlc(uint32_t& value, const char* label) = 0;
  virtual Result readCode(uint32_t& value, uint32_t bits, const char* label) = 0;
  virtual Result readFlag(bool& value, const char* label) = 0;
  virtual Result readTrailingBits() = 0;
  virtual bool moreRbspData() = 0;
};

}  // namespace h264
