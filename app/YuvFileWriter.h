#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/LowLevelFile.h"
#include "common/Result.h"

namespace h264 {

// Writes pictures to a headerless planar 4:2:0 file: Y, then Cb, then Cr, 8 bits each.
//
// The writes go out on a thread of the writer's own, in the order they were asked for, so that
// decoding goes on while the system copies a picture: each write and repeat gets a ticket, and
// its planes stay the caller's to keep unchanged until waitFor(ticket) returns. The first failing
// write stops all later ones; it is returned by the next writeFrame or writeLastFrameAgain and by
// finish.
class YuvFileWriter {
 public:
  // Fails, creating nothing, for an empty name. When the file cannot be opened the
  // writer is still handed out (the caller destroys it) and ErrFailed returned.
  static Result create(std::unique_ptr<YuvFileWriter>& writer, const std::string& fileName);
  YuvFileWriter() = default;
  YuvFileWriter(const YuvFileWriter&) = delete;
  YuvFileWriter& operator=(const YuvFileWriter&) = delete;
  virtual ~YuvFileWriter();

  // height and width in luma samples; the chroma planes use half of each and of the stride. The
  // planes are read again by writeLastFrameAgain: the caller keeps them unchanged until the next
  // writeFrame's ticket is done.
  virtual Result writeFrame(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, uint32_t height,
                            uint32_t width, uint32_t lumaStride);
  // Writes the last written picture once more (nothing before the first one).
  virtual Result writeLastFrameAgain();
  // Ticket of the last write or repeat asked for (0: none yet).
  uint64_t lastTicket() const { return m_uiQueued; }
  // Returns once the write with this ticket and all before it are done (or given up after a failure).
  void waitFor(uint64_t ticket);
  // Waits for every write; the first failure, else ErrOk.
  Result finish();
  // Finishes and closes the file; the caller frees the writer only when this succeeds.
  virtual Result destroy();

 private:
  struct Planes {
    const uint8_t* luma = nullptr;
    const uint8_t* cb = nullptr;
    const uint8_t* cr = nullptr;
    uint32_t height = 0, width = 0, lumaStride = 0;
  };
  Result xWrite(const Planes& planes);
  Result xQueue(const Planes& planes);
  void xRun();
  void xStop();

  LowLevelFile m_cFile;
  Planes m_cLast;  // the last picture written, for repeats
  std::mutex m_cMutex;
  std::condition_variable m_cWork;  // a job was queued, or the thread is to stop
  std::condition_variable m_cDone;  // a job was done
  std::deque<Planes> m_cJobs;
  uint64_t m_uiQueued = 0;  // tickets handed out (main thread only)
  uint64_t m_uiDone = 0;    // jobs done or given up
  Result m_eFailure = ErrOk;
  bool m_bStop = false;
  std::thread m_cThread;
};

}  // namespace h264
