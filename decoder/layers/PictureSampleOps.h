#pragma once
#include "common/Result.h"
#include "decoder/layers/MbSampleBuffer.h"
#include "picture/BytePictureBuffer.h"
#include "picture/PictureBuffer.h"

namespace h264 {

// Whole-picture operations on 16-bit pictures. Pictures taking part share one layout
// and structure; loops cover the visible area (luma, then Cb and Cr) unless stated.
// Each first resets the layout's current macroblock to (0, 0).

// All samples (margins included) widened from an 8-bit picture; ErrFailed without storage.
Result loadFrom8bit(PictureBuffer& dst, const BytePictureBuffer& src);
// Visible area clipped to 0..255; ErrFailed without storage.
Result storeTo8bit(const PictureBuffer& src, BytePictureBuffer& dst);
// Visible area widened from an 8-bit picture of the same size; ErrFailed without storage.
Result widenFrom8bit(PictureBuffer& dst, const BytePictureBuffer& src);
void clipTo8bit(PictureBuffer& pic);
void copyFrom(PictureBuffer& dst, const PictureBuffer& a);
void addFrom(PictureBuffer& dst, const PictureBuffer& a);  // 16-bit wrap-around
// addFrom then clipTo8bit in one pass.
void addClipFrom(PictureBuffer& dst, const PictureBuffer& a);
void subtract(PictureBuffer& dst, const PictureBuffer& a, const PictureBuffer& b);
void setZero(PictureBuffer& pic);  // visible area
void padMargins(PictureBuffer& pic);
// Zero samples in every intra macroblock of the store's current frame picture (the store and
// the picture share a size). Resets the layout's position afterwards.
class MbRecordStore;
void zeroIntraMbs(PictureBuffer& pic, const MbRecordStore& store);
// The base layer's picture split after its decoding, with recon holding the prediction: prediction
// becomes a copy of it; recon becomes the prediction plus the residual, clipped, and in intra
// macroblocks (whose residual holds the reconstruction) the residual alone, clipped; the residual's
// intra macroblocks become zero.
void splitBaseReconstruction(PictureBuffer& recon, PictureBuffer& residual, const MbRecordStore& store,
                             PictureBuffer& prediction);
// At the current macroblock position.
void storeMb(PictureBuffer& pic, const MbSampleBuffer& mb);
bool blockNonzero(const PictureBuffer& pic, int blk4);
bool leftBlockNonzero(const PictureBuffer& pic, int blk4);   // the block 16 samples to the left
bool aboveBlockNonzero(const PictureBuffer& pic, int blk4);  // the block 16 rows above

}  // namespace h264
