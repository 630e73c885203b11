#pragma once
#include <cstdint>
#include <string>

#include "common/Result.h"

namespace h264 {

struct AppOptions {
  std::string m_cBitstreamFile;
  std::string m_cYuvFile;
  int32_t m_iMaxPocDiff = 1000;  // largest POC step between two written pictures

  // Ravelin BitstreamFile YuvOutputFile [MaxPocDiff]. A wrong argument count prints
  // the usage text; a MaxPocDiff converting to 0 fails without a message.
  Result parseCommandLine(int argc, const char* const* argv);
};

}  // namespace h264
