/*
 * Checks the bit writer and the NAL builders against bit patterns worked out by hand, so that
 * tests relying on them start from known encodings. The first tests cover single codes, byte
 * alignment, emulation prevention and NAL framing. The later ones check scan order, scaling list
 * deltas and complete scalable headers, using plain BitWriter calls as the expected result once
 * those codes have been tested.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/BitWriter.h"
#include "support/NalBuilders.h"

using namespace rvtest;

namespace {

// Shows exactly bitCount() bits, highest bit of each byte first, so padding in an unfinished last
// byte does not enter the comparison.
std::string bitString(const BitWriter& w) {
  std::string s;
  for (size_t i = 0; i < w.bitCount(); ++i)
    s += ((w.bytes()[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return s;
}

// An unsigned code is value + 1 in binary, preceded by one zero fewer than it has digits: 6 gives
// 7 = 111 and so 00111. The largest input becomes 2^32, which needs 33 digits and 65 bits in all,
// so the sum must not wrap at 32 bits.
TEST(BitWriter, ExpGolombCodes) {
  struct Case {
    uint32_t value;
    const char* bits;
  } cases[] = {{0, "1"}, {1, "010"}, {2, "011"}, {3, "00100"}, {6, "00111"}, {7, "0001000"},
               {0xFFFFFFFEu, "000000000000000000000000000000011111111111111111111111111111111"},
               {0xFFFFFFFFu, "00000000000000000000000000000000100000000000000000000000000000000"}};
  for (const Case& c : cases) {
    BitWriter w;
    w.ue(c.value);
    EXPECT_EQ(bitString(w), c.bits) << c.value;
    EXPECT_EQ(size_t(ueBits(c.value)), w.bitCount());
  }
  // Signed values are first mapped to unsigned ones: positive v to 2v - 1, others to -2v. So 2
  // becomes 3, and -8 becomes 16, which is written as 17 = 10001 after four zeros.
  struct SCase {
    int32_t value;
    const char* bits;
  } scases[] = {{0, "1"}, {1, "010"}, {-1, "011"}, {2, "00100"}, {-2, "00101"}, {-8, "000010001"}};
  for (const SCase& c : scases) {
    BitWriter w;
    w.se(c.value);
    EXPECT_EQ(bitString(w), c.bits) << c.value;
  }
}

TEST(BitWriter, FixedCodesAlignmentAndTrailingBits) {
  BitWriter w;
  w.u(5, 3);
  w.flag(true);
  EXPECT_FALSE(w.byteAligned());
  // The bits so far are 1011; a stop bit and three zeros complete the byte 10111000, or 0xB8.
  w.trailingBits();
  EXPECT_EQ(w.bytes(), (Bytes{0xB8}));
  w.trailingBits();  // aligned: a whole byte 0x80
  w.u(0xDEADBEEF, 32);
  w.u(1, 2);
  // Fills the rest of the byte with ones: 01 becomes 01111111, or 0x7F.
  w.alignOnes();
  EXPECT_EQ(w.bytes(), (Bytes{0xB8, 0x80, 0xDE, 0xAD, 0xBE, 0xEF, 0x7F}));
}

TEST(BitWriter, EmulationPrevention) {
  // A 3 is inserted after two zeros when the next byte is 3 or less, and also when the data ends
  // on two zeros. Counting restarts after an inserted byte, so five zeros in a row need two
  // insertions.
  struct Case {
    Bytes rbsp, ebsp;
  } cases[] = {
      {{0, 0, 0, 1}, {0, 0, 3, 0, 1}},
      {{0, 0, 1}, {0, 0, 3, 1}},
      {{0, 0, 2, 0, 0, 3}, {0, 0, 3, 2, 0, 0, 3, 3}},
      {{0, 0, 4, 0, 0}, {0, 0, 4, 0, 0, 3}},
      {{0, 0, 0, 0, 0, 0x80}, {0, 0, 3, 0, 0, 3, 0, 0x80}},
      {{1, 0, 0x80}, {1, 0, 0x80}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(addEmulationPrevention(c.rbsp), c.ebsp);
    Bytes back = removeEmulationPrevention(c.ebsp);
    back.resize(c.rbsp.size());  // the appended final 0x03 is not part of the RBSP
    EXPECT_EQ(back, c.rbsp);
  }
}

TEST(BitWriter, NalHeaderAndAnnexBFraming) {
  NalHeader avc;
  avc.nal_ref_idc = 2;
  avc.nal_unit_type = 5;
  // The header byte is 2 << 5 | 5 = 0x45, and the payload is escaped on the way.
  Bytes a = makeNalUnit(avc, Bytes{0x00, 0x00, 0x01, 0x80});
  EXPECT_EQ(a, (Bytes{0x45, 0x00, 0x00, 0x03, 0x01, 0x80}));

  NalHeader svc;
  svc.nal_ref_idc = 3;
  svc.nal_unit_type = 20;
  svc.simple_priority_id = 5;
  svc.discardable_flag = true;
  svc.temporal_level = 2;
  svc.dependency_id = 1;
  svc.quality_level = 3;
  // The first byte is 3 << 5 | 20 = 0x74. The second packs priority 5, the discardable bit and the
  // extension bit into 0x17; the third is 2 << 5 | 1 << 2 | 3 = 0x47.
  Bytes s3 = makeNalUnit(svc, Bytes{0x80});
  EXPECT_EQ(s3, (Bytes{0x74, 0x17, 0x47, 0x80}));
  // Clearing the extension flag lowers the second byte to 0x16 and drops the layer byte
  // altogether.
  svc.extension_flag = false;
  svc.nal_unit_type = 21;
  EXPECT_EQ(makeNalUnit(svc, Bytes{0x80}), (Bytes{0x75, 0x16, 0x80}));

  AnnexBStream stream;
  stream.add(a);
  // The second argument selects the 3-byte start code in place of the 4-byte one, hence 4 + 3 in
  // the size below.
  stream.add(s3, true);
  EXPECT_EQ(stream.bytes().size(), 4 + a.size() + 3 + s3.size());
  std::vector<Bytes> units = splitAnnexB(stream.bytes());
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0], a);
  EXPECT_EQ(units[1], s3);
}

TEST(NalBuilders, ZigzagScans) {
  // Entries are raster positions in scan order, so 4 is the first sample of the second row.
  EXPECT_EQ(zigzagScan(4), (std::vector<int>{0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15}));
  std::vector<int> s8 = zigzagScan(8);
  ASSERT_EQ(s8.size(), 64u);
  EXPECT_EQ((std::vector<int>(s8.begin(), s8.begin() + 10)), (std::vector<int>{0, 1, 8, 16, 9, 2, 3, 10, 17, 24}));
  EXPECT_EQ(s8[63], 63);
  // The first eight anti-diagonals hold 1 + 2 + ... + 8 = 36 positions, so index 35 is the last of
  // them, at row 7, column 0.
  EXPECT_EQ(s8[35], 56);  // end of the longest anti-diagonal
}

TEST(NalBuilders, ScalingListDeltas) {
  ScalingListParams def;
  def.useDefault = true;
  BitWriter w;
  writeScalingList(w, def, 16);
  EXPECT_EQ(bitString(w), "000010001");  // delta -8: next scale 0 at the first position

  // Flat 16: first delta +8, then the rest repeats and the list ends with delta -16.
  ScalingListParams flat;
  // Prediction starts from 8, so the first delta is 16 - 8 = 8. A next scale of zero then repeats
  // the last weight to the end, and two codes describe all sixteen weights.
  flat.weights.assign(16, 16);
  w.clear();
  writeScalingList(w, flat, 16);
  BitWriter expect;
  expect.se(8);
  expect.se(-16);
  EXPECT_EQ(bitString(w), bitString(expect));

  flat.truncateTail = false;
  w.clear();
  writeScalingList(w, flat, 16);
  EXPECT_EQ(w.bitCount(), size_t(ueBits(15)) + 15u);  // +8, then fifteen zero deltas

  // A step 8 -> 200 wraps to a negative delta (-64 modulo 256).
  ScalingListParams big;
  big.weights.assign(16, 200);
  w.clear();
  writeScalingList(w, big, 16);
  expect.clear();
  expect.se(-64);
  expect.se(56);  // 200 + 56 = 256 = 0 modulo 256 ends the list
  EXPECT_EQ(bitString(w), bitString(expect));
}

// Spells out each syntax element in order, so a builder that swaps, drops or resizes a field
// produces different bits.
TEST(NalBuilders, ScalableSpsAndSliceHeader) {
  SpsParams sps;
  sps.profile_idc = 83;
  sps.nal_unit_extension_flag = false;
  sps.priorityEntries = {{5, 1, 2, 3}};
  sps.extended_spatial_scalability = 1;
  sps.chroma_phase_x_plus1 = 0;
  sps.chroma_phase_y_plus1 = 2;
  sps.scaled_base_offsets = {1, -1, 0, 2};
  sps.pic_width_in_mbs_minus1 = 1;
  sps.pic_height_in_map_units_minus1 = 1;
  BitWriter e;
  e.u(83, 8);
  e.u(0, 4);
  e.u(0, 4);
  e.u(30, 8);
  e.ue(0);
  e.flag(false);
  e.ue(0);
  e.u(5, 6);
  e.u(1, 3);
  e.u(2, 3);
  e.u(3, 2);
  e.ue(1);  // chroma_format_idc
  e.ue(0);
  e.ue(0);
  e.flag(false);
  e.flag(false);
  // This zero and the 2 two lines below set frame_num to 4 bits and pic_order_cnt_lsb to 6 bits,
  // the widths used in the slice header further down.
  e.ue(0);  // log2_max_frame_num_minus4
  e.ue(0);
  e.ue(2);
  e.ue(1);  // num_ref_frames
  e.flag(false);
  e.ue(1);
  e.ue(1);
  e.flag(true);
  e.flag(true);
  e.flag(false);
  e.u(1, 2);
  e.u(0, 2);
  e.u(2, 2);
  e.se(1);
  e.se(-1);
  e.se(0);
  e.se(2);
  e.flag(false);
  e.trailingBits();
  EXPECT_EQ(buildSpsRbsp(sps), e.bytes());

  // Progressive-refinement slice of an IDR scalable unit.
  PpsParams pps;
  SliceHeaderParams sh;
  sh.slice_type = 3;
  sh.num_mbs_in_slice = 4;
  sh.frame_num = 0;
  sh.idr_pic_id = 1;
  sh.pic_order_cnt_lsb = 2;
  sh.slice_qp_delta = -3;
  sh.disable_deblocking_filter_idc = 1;
  sh.base_layer_key_pic_flag = true;
  sh.base_ref_weight_for_zero_base_block = 31;
  sh.base_ref_weight_for_zero_base_coeff = 7;
  BitWriter w;
  writeSliceHeader(w, sh, sps, pps, 21, 3);
  e.clear();
  e.ue(0);
  e.ue(3);
  e.ue(0);
  e.ue(4);
  e.flag(false);
  e.u(0, 4);
  e.ue(1);
  e.u(2, 6);
  e.se(0);
  e.se(-3);
  e.ue(1);
  e.flag(true);
  e.u(31, 5);
  e.u(7, 5);
  // The header ends in the middle of a byte without trailing bits, so bits are compared and not
  // bytes.
  EXPECT_EQ(bitString(w), bitString(e));
}

}  // namespace
