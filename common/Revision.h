#pragma once
#include <cstdint>

// The four builds of the decoder and everything in which they differ. CMake's RAVELIN_REVISION
// sets RAVELIN_REVISION_ID (0 revision 3.1, 1 revision 3.0, 2 frame-only line early snapshot,
// 3 frame-only line late snapshot); code asks the values below and never the macro.
#ifndef RAVELIN_REVISION_ID
#define RAVELIN_REVISION_ID 0
#endif

namespace h264 {

struct Revision {
  enum class Build { Rev31, Rev30, FrameEarly, FrameLate };
  static_assert(RAVELIN_REVISION_ID >= 0 && RAVELIN_REVISION_ID <= 3, "RAVELIN_REVISION_ID out of range");
  static constexpr Build kBuild = static_cast<Build>(RAVELIN_REVISION_ID);

  // The line without field pictures (both snapshots).
  static constexpr bool kFrameOnlyLine = kBuild == Build::FrameEarly || kBuild == Build::FrameLate;

  static constexpr const char* kBanner =
      kBuild == Build::Rev31   ? "\nRavelin Decoder (revision 3.1)\n\n"
      : kBuild == Build::Rev30 ? "\nRavelin Decoder (revision 3.0)\n\n"
      : kBuild == Build::FrameEarly ? "\nRavelin Decoder (frame-only line, early snapshot)\n\n"
                                    : "\nRavelin Decoder (frame-only line, late snapshot)\n\n";

  // SPS profile_idc values the build decodes.
  static constexpr bool acceptsProfile(uint32_t profileIdc) {
    switch (profileIdc) {
      case 66: return kBuild == Build::Rev31;
      case 88: return !kFrameOnlyLine;
      case 77:
      case 83:
      case 100: return true;
      default: return false;
    }
  }
  static constexpr const char* kProfileList = kBuild == Build::Rev31   ? "66, 77, 83, 88 and 100"
                                              : kBuild == Build::Rev30 ? "77, 83, 88 and 100"
                                                                       : "77, 83 and 100";
  // Revision 3.0 reads mb_adaptive_frame_field_flag 1 without refusing the SPS; its frame
  // slices are refused instead (no build decodes MBAFF).
  static constexpr bool kMbaffSpsAccepted = kBuild == Build::Rev30;
  // Field pictures: frame_mbs_only_flag 0 in the SPS, field_pic_flag and bottom_field_flag in
  // the AVC slice header.
  static constexpr bool kFieldPictures = !kFrameOnlyLine;
  // pic_order_cnt_type 1 and 2 (the frame-only line knows type 0 only).
  static constexpr bool kPocTypes1And2 = !kFrameOnlyLine;
  // always_decode_base_layer in a profile-83 SPS, after the priority-list block.
  static constexpr bool kAlwaysDecodeBaseLayerFlag = kFrameOnlyLine;
  // Intra-base flag of an enhancement IntraNxN macroblock: also read when the SPS's
  // always_decode_base_layer is set (besides an intra base or a base without constrained intra).
  static constexpr bool kIntraBaseWithAlwaysDecodeBaseLayer = kFrameOnlyLine;
  // The AVC base layer's progress line is "Frame %4d ..." instead of "  Slice POC %4d ...".
  static constexpr bool kFrameProgressLine = kFrameOnlyLine;
  // Fragmented progressive-refinement slices: fgs_frag_flag, fgs_frag_order and
  // fgs_last_frag_flag in scalable refinement slice headers and in the look-ahead.
  static constexpr bool kRefinementFragments = kBuild == Build::FrameLate;
  // SEI payload type 21 read as the dead substream message (otherwise a reserved record).
  static constexpr bool kDeadSubstreamSei = kBuild != Build::FrameLate;
  // The base layer's deblocking reports every 8x8-transformed macroblock.
  static constexpr bool kReportsDeblock8x8 = kBuild == Build::Rev30;
};

}  // namespace h264
