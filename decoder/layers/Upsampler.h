#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"
#include "picture/PictureBuffer.h"

namespace h264 {

class MbRecordStore;
class ResizeParameters;

// The macroblocks of the enhancement picture that are read after an up-sampling (nonzero per
// macroblock, raster order, widthMbs x heightMbs of the picture).
struct UpsampleReadMask {
  const uint8_t* mbs = nullptr;
  int32_t widthMbs = 0;
  int32_t heightMbs = 0;
};

// Brings a base layer's texture or residual to its enhancement layer's resolution, in place in a
// picture of the enhancement size whose top-left m_iInWidth x m_iInHeight part holds the base
// picture: factor 2 (type 1), an arbitrary ratio (other types), then the window placement
// (m_bCrop). Working memory is sized once by init; up-sampling allocates nothing.
class Upsampler {
 public:
  Upsampler();
  ~Upsampler();
  Upsampler(const Upsampler&) = delete;
  Upsampler& operator=(const Upsampler&) = delete;

  // Working memory for pictures of up to width x height luma samples (the enhancement layer).
  Result init(int32_t width, int32_t height);
  void uninit();
  bool isInitialised() const { return m_iWidth > 0; }

  // Texture (clip: 0..255, else -32768..32767). ErrFailed for what cannot be done: an empty
  // window, a base larger than the picture, a factor-2 type whose window is not twice the base,
  // a picture larger than init's size.
  // With a read mask, a factor-2 up-sampling of the whole picture computes the macroblocks the
  // mask names and may leave others as they were (other methods compute all of them).
  Result upsampleIntra(PictureBuffer& pic, const ResizeParameters& rp, bool clip,
                       const UpsampleReadMask* read = nullptr);
  // Residual, never filtered across a transform block of the base layer; baseData is the base
  // layer's own macroblock data (m_iInWidth / 16 x m_iInHeight / 16 macroblocks).
  Result upsampleResidual(PictureBuffer& pic, const ResizeParameters& rp, const MbRecordStore& baseData, bool clip,
                          const UpsampleReadMask* read = nullptr);

  // The same from a base picture of its own (its top-left m_iInWidth x m_iInHeight part), not pic:
  // the picture copyBasePicture and the forms above give, without the copy where factor 2 can read
  // the base where it is.
  Result upsampleIntra(PictureBuffer& pic, const PictureBuffer& base, const ResizeParameters& rp, bool clip,
                       const UpsampleReadMask* read = nullptr);
  Result upsampleResidual(PictureBuffer& pic, const PictureBuffer& base, const ResizeParameters& rp,
                          const MbRecordStore& baseData, bool clip, const UpsampleReadMask* read = nullptr);

  const int32_t* lanczosTable() const { return m_aiLanczos; }

 private:
  struct Plane;
  struct Axis;
  Result xRun(PictureBuffer& pic, const PictureBuffer* base, const ResizeParameters& rp,
              const MbRecordStore* baseData, bool clip, const UpsampleReadMask* read);
  void xPlane(const Plane& p);
  void xBuildAxis(const Plane& p, bool vertical, Axis& a);
  void xDyadic(const Plane& p, const Axis& ax, const Axis& ay);

  int32_t m_iWidth = 0;
  int32_t m_iHeight = 0;
  int32_t m_iPitch = 0;
  std::unique_ptr<int32_t[]> m_piSource;   // the base plane, m_iPitch x m_iHeight
  std::unique_ptr<int16_t[]> m_psSource;   // the same in 16 bits for factor 2
  std::unique_ptr<int32_t[]> m_piVertical; // after the vertical pass
  std::unique_ptr<int32_t[]> m_piRow;      // one output row (a group of rows with margins, factor 2)
  std::unique_ptr<int16_t[]> m_psRow;      // one dyadic output row of twice the base width
  std::unique_ptr<int32_t[]> m_piPos;      // source index per output: width, then height entries
  std::unique_ptr<uint8_t[]> m_pucPhase;
  std::unique_ptr<int32_t[]> m_piWeights;  // 7 per output, same split
  std::unique_ptr<uint8_t[]> m_pucMbSizes; // luma transform block size per base macroblock
  std::unique_ptr<int32_t[]> m_piRuns;     // read mask: runs of base columns of one row
  int32_t m_aiLanczos[512];
};

// Copies the visible planes of src row by row into the top-left of dst (the base picture into a
// picture of the enhancement size; the layouts may differ). ErrFailed when src is larger.
Result copyBasePicture(PictureBuffer& dst, const PictureBuffer& src);

}  // namespace h264
