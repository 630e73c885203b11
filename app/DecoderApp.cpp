/*
 * Decodes a bitstream file into a YUV file, one NAL unit per turn of the loop in run(). Each turn
 * first lets the decoder look ahead from the current unit, rewinds, then reads the unit again and
 * decodes it. Slice units are given a frame from a pool; the decoder hands frames back through
 * lists, and they are written before they are returned to the pool. The writer may still be busy
 * with a frame after the call that wrote it, so tickets and the last-written pointer decide when a
 * frame can be lent again. Call init() before run(), and destroy() to close everything down.
 */
#include "app/DecoderApp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "decoder/control/DecoderAssembly.h"

namespace h264 {

namespace {
// The unit types for which run() lends a frame and fixes the geometry; the decoder gets a null
// frame for the others.
bool isSliceUnit(uint32_t nalUnitType) {
  return nalUnitType == 1 || nalUnitType == 5 || nalUnitType == 20 || nalUnitType == 21;
}
int64_t absolute(int64_t v) { return v < 0 ? -v : v; }
}  // namespace

// Returns the code of a failing step, naming the stage when nothing more specific did.
#define RV_CHECK_STAGE(expr, stage)            \
  do {                                         \
    const ::h264::Result rv_r_ = (expr);       \
    if (rv_r_ != ::h264::ErrOk) {              \
      m_cErrorContext.setCause("%s", (stage)); \
      return rv_r_;                            \
    }                                          \
  } while (0)

Result DecoderApp::create(std::unique_ptr<DecoderApp>& app) {
  app.reset(new (std::nothrow) DecoderApp);
  return app ? ErrOk : ErrFailed;
}

DecoderApp::~DecoderApp() = default;

Result DecoderApp::init(const AppOptions* options) { return init(options, nullptr); }

// The output is opened first, so it may have been created even when the input then fails to open.
// Members set before a failing step stay set, which lets destroy() release them.
Result DecoderApp::init(const AppOptions* options, std::unique_ptr<NalUnitDecoder> decoder) {
  RV_CHECK_COND(options != nullptr, ErrFailed);
  m_pcOptions = options;

  const Result writerResult = YuvFileWriter::create(m_pcWriter, options->m_cYuvFile);
  RV_CHECK_STAGE(writerResult, "the YUV output file could not be opened");

  std::unique_ptr<ByteStreamReader> reader;
  RV_CHECK_STAGE(ByteStreamReader::create(reader), "out of memory");
  const Result readerResult = reader->open(options->m_cBitstreamFile);
  // tell() is negative when no file is open. An empty file fails open() but leaves its descriptor
  // open, so that reader is kept for destroy() to close.
  if (reader->tell() >= 0) {
    m_pcReader = std::move(reader);
    m_pcReader->setErrorContext(&m_cErrorContext);
  }
  RV_CHECK_STAGE(readerResult, readerResult == ErrEndOfFile ? "the input file is empty"
                                                            : "the input file could not be opened or read");

  if (decoder) {
    m_pcDecoder = std::move(decoder);
    m_pcDecoder->setErrorContext(&m_cErrorContext);
    return ErrOk;
  }
  std::unique_ptr<DecoderAssembly> assembly;
  const Result assemblyResult = DecoderAssembly::create(assembly);
  // Stored before the result is checked, so that a partly built assembly can still report its
  // cause and be destroyed.
  m_pcDecoder = std::move(assembly);
  if (m_pcDecoder)
    m_pcDecoder->setErrorContext(&m_cErrorContext);
  RV_CHECK_STAGE(assemblyResult, "the decoder could not be created");
  return ErrOk;
}

// The decoder goes first because it may hold lent frames, then the writer because it may still
// read their samples; the frames themselves go last. A failing step returns at once and leaves its
// object and the later ones in place.
Result DecoderApp::destroy() {
  if (m_pcDecoder) {
    RV_CHECK(m_pcDecoder->destroy());
    m_pcDecoder.reset();
  }
  if (m_pcWriter) {
    RV_CHECK(m_pcWriter->destroy());
    m_pcWriter.reset();
  }
  if (m_pcReader) {
    RV_CHECK(m_pcReader->close());
    m_pcReader.reset();
  }
  m_cFreeFrames.clear();
  m_cFramesInUse.clear();
  m_cWriteTickets.clear();
  m_pcLastWritten = nullptr;
  m_bLastWrittenReturned = false;
  m_cFrames.clear();
  return ErrOk;
}

Result DecoderApp::getFrame(uint32_t size, OutputFrame*& frame) {
  frame = nullptr;
  if (!m_cFreeFrames.empty()) {
    // Taking from the front while returnFrames() appends at the back picks the frame that has been
    // free longest, which makes a wait for the writer less likely.
    frame = m_cFreeFrames.front();
    m_cFreeFrames.pop_front();
    // The writer may still be reading this frame's samples; lending it now would let the decoder
    // overwrite them.
    const auto pending = m_cWriteTickets.find(frame);
    if (pending != m_cWriteTickets.end()) {
      if (m_pcWriter)
        m_pcWriter->waitFor(pending->second);
      m_cWriteTickets.erase(pending);
    }
  } else {
    try {
      std::unique_ptr<OutputFrame> created(new OutputFrame);
      created->m_pucSamples = allocateSampleMemory(size);
      if (!created->m_pucSamples)
        return ErrFailed;
      created->m_uiSize = size;
      // With the room reserved, push_back cannot throw, so frame never points to an object the
      // pool does not own.
      m_cFrames.reserve(m_cFrames.size() + 1);
      frame = created.get();
      m_cFrames.push_back(std::move(created));
    } catch (const std::bad_alloc&) {
      return ErrFailed;
    }
  }
  m_cFramesInUse.push_back(frame);
  return ErrOk;
}

// Null entries are dropped. A frame that is not on loan, for instance one returned twice, fails
// the call and stays at the head of the list with the entries behind it.
Result DecoderApp::returnFrames(FrameList& list) {
  while (!list.empty()) {
    OutputFrame* frame = list.front();
    if (frame != nullptr) {
      auto it = std::find(m_cFramesInUse.begin(), m_cFramesInUse.end(), frame);
      RV_CHECK_COND(it != m_cFramesInUse.end(), ErrFailed);
      m_cFramesInUse.erase(it);
      // Held back because a later repeat reads its samples again; xWrite() frees it once another
      // frame takes its place.
      if (frame == m_pcLastWritten)
        m_bLastWrittenReturned = true;
      else
        m_cFreeFrames.push_back(frame);
    }
    list.pop_front();
  }
  return ErrOk;
}

Result DecoderApp::xWrite(OutputFrame& frame) {
  const uint8_t* samples = frame.m_pucSamples.get();
  // Only buffers of the fixed geometry may be written.
  RV_CHECK_COND(samples != nullptr && frame.m_uiSize >= m_uiFrameSize, ErrFailed);
  const uint32_t w = m_uiWidthInMbs;
  const uint32_t h = m_uiHeightInMbs;
  if (w == 0 || h == 0)  // no sequence parameter set before the first slice: no picture
    return ErrOk;
  // The previous picture is no longer repeated: its frame is free once the decoder gave it back.
  if (m_pcLastWritten != &frame) {
    if (m_pcLastWritten && m_bLastWrittenReturned)
      m_cFreeFrames.push_back(m_pcLastWritten);
    m_pcLastWritten = &frame;
    m_bLastWrittenReturned = false;
  }
  // The size passed is in luma samples: 11 by 9 macroblocks give 144 rows of 176. The origins skip
  // to the first visible sample of each plane.
  RV_CHECK(m_pcWriter->writeFrame(samples + m_auiOrigin[0], samples + m_auiOrigin[1], samples + m_auiOrigin[2],
                                  16 * h, 16 * w, FrameGeometry::lumaStride(w)));
  // Replaces the ticket of an earlier write of this frame, so getFrame() waits for the latest one.
  m_cWriteTickets[&frame] = m_pcWriter->lastTicket();
  return ErrOk;
}

Result DecoderApp::xReadUnit(uint32_t number, std::unique_ptr<NalUnitBuffer>& unit, bool& endOfStream) {
  int64_t before = 0;
  // Noted before the read so that a failure inside the reader is reported with this unit's number
  // and a position.
  RV_CHECK(m_pcReader->getPosition(before));
  m_cErrorContext.setUnit(number, before);
  const Result r = m_pcReader->readNextNalUnit(unit, endOfStream);
  if (r != ErrOk) {
    m_cErrorContext.setCause("the input file could not be read");
    return r;
  }
  // An empty unit has no first byte to look at, so it is marked as the end of the stream and
  // returned with ErrOk.
  if (unit->size() == 0) {
    m_cErrorContext.setEndOfStream();
  } else {
    // The unit's first byte, just after its start code.
    m_cErrorContext.setUnit(number, m_pcReader->tell() - static_cast<int64_t>(unit->size()));
    // The low five bits of the first byte hold nal_unit_type: 0x67 gives 7.
    m_cErrorContext.setUnitType(unit->data()[0] & 0x1Fu);
  }
  return ErrOk;
}

Result DecoderApp::run() {
  RV_CHECK_COND(m_pcDecoder && m_pcReader && m_pcWriter && m_pcOptions, ErrFailed);
  FrameList outputList;
  FrameList spareList;
  FrameList releaseList;
  int32_t framesWritten = 0;
  bool endOfStream = false;
  bool geometryFixed = false;
  bool anyWritten = false;
  int64_t lastPoc = 0;
  uint32_t widthInMbs = 0;
  uint32_t heightInMbs = 0;
  uint32_t frameSize = 0;
  uint32_t nalUnitType = 0;
  const int64_t maxPocDiff = m_pcOptions->m_iMaxPocDiff;

  // However the run ends, what was handed to the writer is in the file when it returns.
  struct DrainWriter {
    YuvFileWriter* writer;
    // A result is dropped here because a destructor cannot return it; the normal path calls
    // finish() itself further down to check it.
    ~DrainWriter() { (void)writer->finish(); }
  } drain{m_pcWriter.get()};
  RV_CHECK_STAGE(m_pcDecoder->init(), "the decoder could not be initialised");
  uint32_t unitNumber = 0;  // NAL units of the decoding pass so far
  while (!endOfStream) {
    int64_t position = 0;
    RV_CHECK(m_pcReader->getPosition(position));
    // Counted apart from unitNumber, so that a unit has the same number in error messages during
    // look-ahead and decoding.
    uint32_t scanNumber = unitNumber;
    for (bool done = false; !done;) {
      std::unique_ptr<NalUnitBuffer> unit;
      RV_CHECK(xReadUnit(++scanNumber, unit, endOfStream));
      const NalUnitView view = NalUnitView::of(*unit);
      RV_CHECK_STAGE(m_pcDecoder->scanAccessUnit(&view, done), "look-ahead failed");
      RV_CHECK(m_pcReader->releaseNalUnit(unit));
      // The decoder need not have set done at the end of the stream, so the loop has to stop by
      // itself.
      if (endOfStream)  // nothing follows the end of the stream to look at
        break;
    }
    // Back to the unit the look-ahead began with. The second read sets endOfStream afresh, so the
    // outer loop ends only when the decoding pass itself gets there.
    RV_CHECK(m_pcReader->setPosition(position));

    std::unique_ptr<NalUnitBuffer> unit;
    RV_CHECK(xReadUnit(++unitNumber, unit, endOfStream));
    const NalUnitView view = NalUnitView::of(*unit);
    RV_CHECK_STAGE(m_pcDecoder->inspectNalUnit(&view, nalUnitType, widthInMbs, heightInMbs, frameSize),
                   "header parsing failed");
    // Frames and the last-frame buffer keep the geometry of the first slice; a larger
    // picture announced afterwards would not fit them.
    RV_CHECK_CAUSE(!geometryFixed || (widthInMbs <= m_uiWidthInMbs && heightInMbs <= m_uiHeightInMbs &&
                                      frameSize <= m_uiFrameSize),
                   ErrFailed, &m_cErrorContext, "picture size grows after the first SPS");

    // Stays null for units that carry no slice.
    OutputFrame* frame = nullptr;
    if (isSliceUnit(nalUnitType)) {
      RV_CHECK_STAGE(getFrame(frameSize, frame), "out of memory");
      // Sizes come from inspectNalUnit() and keep their values between turns, so the first slice
      // uses those of the parameter sets before it.
      if (!geometryFixed) {
        m_uiWidthInMbs = widthInMbs;
        m_uiHeightInMbs = heightInMbs;
        m_uiFrameSize = frameSize;
        RV_CHECK_COND(widthInMbs == 0 || heightInMbs == 0 ||
                          FrameGeometry::frameSize(widthInMbs, heightInMbs) <= frameSize,
                      ErrFailed);
        m_auiOrigin[0] = FrameGeometry::lumaOrigin(widthInMbs);
        m_auiOrigin[1] = FrameGeometry::cbOrigin(widthInMbs, heightInMbs);
        m_auiOrigin[2] = FrameGeometry::crOrigin(widthInMbs, heightInMbs);
        geometryFixed = true;
      }
    }

    RV_CHECK_STAGE(m_pcDecoder->decodeNalUnit(frame, outputList, spareList, releaseList), "decoding failed");

    while (!outputList.empty()) {
      OutputFrame* out = outputList.front();
      outputList.pop_front();
      if (out == nullptr)
        continue;
      RV_CHECK_COND(geometryFixed, ErrFailed);
      const int64_t poc = out->m_iPoc;
      if (anyWritten) {
        // Fills large POC gaps. With a last POC of 0, a new POC of 3000 and a step of 1000, k = 1
        // and 2 pass and 3000 < 3000 fails: two repeats. A return to POC 0 adds none. The step
        // must not be 0, or the loop would never end; parseCommandLine() refuses that value.
        for (int64_t k = 1; absolute(lastPoc + k * maxPocDiff) < absolute(poc); k++) {
          // The writer keeps the last picture it wrote: no copy of every frame for the rare repeat.
          RV_CHECK_STAGE(m_pcWriter->writeLastFrameAgain(), "writing the YUV output file failed");
          // The repeat reads the same samples, so the frame has to stay untouched until this later
          // ticket is done.
          if (m_pcLastWritten)
            m_cWriteTickets[m_pcLastWritten] = m_pcWriter->lastTicket();
          std::printf("REPEAT FRAME\n");
          framesWritten++;
        }
      }
      RV_CHECK_STAGE(xWrite(*out), "writing the YUV output file failed");
      framesWritten++;
      anyWritten = true;
      lastPoc = poc;
    }

    // Returned after writing: returnFrames() must already see the new m_pcLastWritten, or it would
    // put that frame on the free list at once.
    RV_CHECK_STAGE(returnFrames(releaseList), "the decoder returned a frame it was not lent");
    RV_CHECK_STAGE(returnFrames(spareList), "the decoder returned a frame it was not lent");
    RV_CHECK(m_pcReader->releaseNalUnit(unit));
  }

  // Reports write errors still outstanding before success is printed.
  RV_CHECK_STAGE(m_pcWriter->finish(), "writing the YUV output file failed");
  std::printf("\n %d frames decoded\n", framesWritten);
  RV_CHECK_STAGE(m_pcDecoder->uninit(), "shutting the decoder down failed");
  return ErrOk;
}

}  // namespace h264
