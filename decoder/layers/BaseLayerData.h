#pragma once

namespace h264 {

class PictureBuffer;
class MbRecordStore;

// What a layer hands the layer above for inter-layer prediction of one picture: its texture
// (the picture before deblocking, or deblocked when the resolution changes), its residual with
// intra macroblocks zero, and its macroblock data.
struct BaseLayerData {
  const PictureBuffer* texture = nullptr;
  const PictureBuffer* residual = nullptr;
  const MbRecordStore* mbData = nullptr;
  bool constrainedIntra = false;  // the base picture's PPS had constrained_intra_pred_flag set
  bool resolutionChange = false;
};

}  // namespace h264
