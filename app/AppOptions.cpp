#include "app/AppOptions.h"

#include <cstdio>
#include <cstdlib>

namespace h264 {

Result AppOptions::parseCommandLine(int argc, const char* const* argv) {
  if (argc != 3 && argc != 4) {
    std::printf("usage: %s BitstreamFile YuvOutputFile [MaxPocDiff]\n\n", argc > 0 && argv[0] ? argv[0] : "Ravelin");
    return ErrFailed;
  }
  m_cBitstreamFile = argv[1];
  m_cYuvFile = argv[2];
  m_iMaxPocDiff = 1000;
  if (argc == 4) {
    // Decimal conversion: leading blanks and a sign accepted, stops at the first
    // non-digit, no range check.
    m_iMaxPocDiff = static_cast<int32_t>(std::strtoll(argv[3], nullptr, 10));
    if (m_iMaxPocDiff == 0)
      return ErrFailed;
  }
  return ErrOk;
}

}  // namespace h264
