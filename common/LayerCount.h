#pragma once

namespace h264 {

// Layers of a stream, one per dependency_id 0..7.
constexpr int kMaxLayers = 8;

}  // namespace h264
