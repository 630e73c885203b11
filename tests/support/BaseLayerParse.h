#pragma once
// Parses an AVC base layer with the decoder's own slice parser and keeps, per picture, what a
// scalable layer on top of it needs: the slice header fields its reference lists mirror and the
// mode, lists and coded block pattern of every macroblock.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BitWriter.h"
#include "EnhancementMb.h"
#include "NalBuilders.h"

namespace rvtest {

struct BasePicture {
  size_t unitIndex = 0;  // of the picture's slice in BaseLayer::units
  uint32_t nal_unit_type = 1;
  uint32_t nal_ref_idc = 0;
  int sliceType = kEnhP;  // kEnhP, kEnhB, kEnhI
  uint32_t frame_num = 0;
  uint32_t idr_pic_id = 0;
  int32_t poc = 0;  // frame POC (smaller of top and bottom)
  bool direct_spatial_mv_pred_flag = true;
  bool num_ref_idx_active_override_flag = false;
  std::array<uint32_t, 2> num_ref_idx_active{};
  ReorderParams reorder[2];
  bool no_output_of_prior_pics_flag = false;
  bool adaptive_ref_pic_marking_mode_flag = false;
  std::vector<MmcoCommand> mmco;  // without the ending 0
  uint32_t cabac_init_idc = 0;
  int32_t slice_qp = 26;
  // The records as parsed, direct blocks with the reference indices spatial direct prediction
  // gives them (not mapped); raster order.
  std::vector<BaseMbInfo> mbs;
};

struct BaseLayer {
  std::vector<Bytes> units;  // every NAL unit of the stream, in order
  int widthMbs = 0, heightMbs = 0;
  bool cabac = false;
  bool constrainedIntraPred = false;
  bool direct8x8Inference = true;
  uint32_t log2MaxFrameNum = 4;
  uint32_t numRefFrames = 1;
  std::vector<BasePicture> pictures;  // decoding order
};

// Reference indices of both lists that spatial direct prediction (H.264 8.4.1.2.2) gives the
// direct blocks of a macroblock. ref(dx, dy, blk8, list): the reference index (-1 list unused or
// intra) of 8x8 block blk8 of the macroblock at offset (dx, dy), -2 when that macroblock is not
// available.
std::array<int, 2> spatialDirectRefs(const std::function<int(int dx, int dy, int blk8, int list)>& ref);

// Reads an Annex B AVC stream of frame pictures, one slice each. Returns "" or what failed.
std::string parseBaseLayer(const Bytes& stream, BaseLayer& out);

}  // namespace rvtest
