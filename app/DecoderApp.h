#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "app/AppOptions.h"
#include "app/ByteStreamReader.h"
#include "app/NalUnitDecoder.h"
#include "picture/OutputFrame.h"
#include "app/YuvFileWriter.h"
#include "common/ErrorContext.h"
#include "common/Result.h"

namespace h264 {

// One decoding run: the files, the decoder, the frame pool and the decode loop.
class DecoderApp {
 public:
  static Result create(std::unique_ptr<DecoderApp>& app);
  ~DecoderApp();

  // Opens the YUV file, then the bitstream, then creates the decoder assembly.
  Result init(const AppOptions* options);
  // The same with a decoder supplied by the caller instead of the assembly.
  Result init(const AppOptions* options, std::unique_ptr<NalUnitDecoder> decoder);
  Result run();
  Result destroy();

  // Frame pool: getFrame lends the oldest free frame (whatever its size, waiting until the writer
  // is done with it) or a new one of size bytes; returnFrames takes lent frames back, emptying the
  // list. The frame written last stays out of the free list until the next one is written (the
  // writer repeats it from its samples).
  Result getFrame(uint32_t size, OutputFrame*& frame);
  Result returnFrames(FrameList& list);

  // Cause and position of the first failure of init or run.
  const ErrorContext& errorContext() const { return m_cErrorContext; }

  size_t framesInUse() const { return m_cFramesInUse.size(); }
  size_t freeFrames() const { return m_cFreeFrames.size(); }

 private:
  DecoderApp() = default;
  Result xWrite(OutputFrame& frame);
  // Reads unit number `number` of the stream and notes its position.
  Result xReadUnit(uint32_t number, std::unique_ptr<NalUnitBuffer>& unit, bool& endOfStream);

  // The pool is declared before the decoder so that the decoder, which may still hold
  // lent frames, is torn down first when a failed run skips destroy().
  std::vector<std::unique_ptr<OutputFrame>> m_cFrames;  // owns every frame of the pool
  FrameList m_cFramesInUse;
  FrameList m_cFreeFrames;
  OutputFrame* m_pcLastWritten = nullptr;
  bool m_bLastWrittenReturned = false;  // given back by the decoder while still the last written
  // Ticket of each frame's last write: a free frame is lent again only once it is written.
  std::unordered_map<const OutputFrame*, uint64_t> m_cWriteTickets;
  std::unique_ptr<NalUnitDecoder> m_pcDecoder;
  std::unique_ptr<ByteStreamReader> m_pcReader;
  std::unique_ptr<YuvFileWriter> m_pcWriter;
  const AppOptions* m_pcOptions = nullptr;
  ErrorContext m_cErrorContext;

  // Geometry fixed at the first slice unit.
  uint32_t m_uiWidthInMbs = 0;
  uint32_t m_uiHeightInMbs = 0;
  uint32_t m_uiFrameSize = 0;
  uint64_t m_auiOrigin[3] = {0, 0, 0};
};

}  // namespace h264
