#include "decoder/layers/ResizeParameters.h"

namespace h264 {

ResizeParameters::ResizeParameters() {
  for (int32_t& poc : m_aiRefPocs)
    poc = -1;
}

}  // namespace h264
