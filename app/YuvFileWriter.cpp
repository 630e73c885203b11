/*
 * Hands picture writes to one background thread, started by the first write and joined on
 * shutdown. Only plane pointers pass through the queue, not samples, so the caller's buffers must
 * stay unchanged until the ticket is done. The mutex guards the queue, the done count and the
 * first failure; the thread releases it while writing, so queueing a picture does not wait for the
 * disk.
 */
#include "app/YuvFileWriter.h"

#include <cstdio>
#include <new>
#include <system_error>

namespace h264 {

Result YuvFileWriter::create(std::unique_ptr<YuvFileWriter>& writer, const std::string& fileName) {
  if (fileName.empty())
    return ErrFailed;
  writer.reset(new (std::nothrow) YuvFileWriter);
  RV_CHECK_COND(writer != nullptr, ErrFailed);
  if (writer->m_cFile.open(fileName, LowLevelFile::WriteTruncate, 0777) != ErrOk) {
    std::fprintf(stderr, "failed to open YUV output file %s\n", fileName.c_str());
    return ErrFailed;
  }
  return ErrOk;
}

YuvFileWriter::~YuvFileWriter() { xStop(); }

Result YuvFileWriter::writeFrame(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, uint32_t height,
                                 uint32_t width, uint32_t lumaStride) {
  RV_CHECK_COND(luma != nullptr && cb != nullptr && cr != nullptr, ErrFailed);
  // Forgets the previous picture first, so that an empty or oversized one leaves
  // writeLastFrameAgain nothing to repeat.
  m_cLast = {};
  if (height == 0 || width == 0)
    return ErrOk;
  // The cast keeps the product from wrapping: 65536 x 65536 would be 0 in 32 bits, but here it
  // comes to 6442450944 bytes and is refused.
  RV_CHECK_COND(static_cast<uint64_t>(height) * width * 3 / 2 <= 0xFFFFFFFFu, ErrFailed);
  m_cLast = {luma, cb, cr, height, width, lumaStride};
  return xQueue(m_cLast);
}

Result YuvFileWriter::writeLastFrameAgain() {
  if (m_cLast.luma == nullptr)
    return ErrOk;
  return xQueue(m_cLast);
}

Result YuvFileWriter::xQueue(const Planes& planes) {
  RV_CHECK_COND(m_cFile.isOpen(), ErrFailed);
  std::unique_lock<std::mutex> lock(m_cMutex);
  if (m_eFailure != ErrOk)
    return m_eFailure;
  if (!m_cThread.joinable()) {
    try {
      m_cThread = std::thread(&YuvFileWriter::xRun, this);
    } catch (const std::system_error&) {
      // No thread to be had: the writes go out at once.
      lock.unlock();
      // Jobs are queued only once a thread exists, so nothing is pending and writing here keeps
      // the order. Both counters still advance, so waitFor works for this ticket too.
      ++m_uiQueued;
      const Result r = xWrite(planes);
      lock.lock();
      ++m_uiDone;
      if (r != ErrOk)
        m_eFailure = r;
      return r;
    }
  }
  m_cJobs.push_back(planes);
  ++m_uiQueued;
  m_cWork.notify_one();
  return ErrOk;
}

void YuvFileWriter::xRun() {
  std::unique_lock<std::mutex> lock(m_cMutex);
  for (;;) {
    m_cWork.wait(lock, [this] { return m_bStop || !m_cJobs.empty(); });
    // Testing the queue and not the stop flag means that jobs queued before a stop are still
    // handled.
    if (m_cJobs.empty())
      return;  // stopped with nothing left to write
    const Planes job = m_cJobs.front();
    m_cJobs.pop_front();
    // After a failure the remaining jobs are still taken off and counted, though not written;
    // otherwise waitFor would block forever on their tickets.
    const bool skip = m_eFailure != ErrOk;
    lock.unlock();
    const Result r = skip ? ErrOk : xWrite(job);
    lock.lock();
    if (r != ErrOk && m_eFailure == ErrOk)
      m_eFailure = r;
    ++m_uiDone;
    m_cDone.notify_all();
  }
}

void YuvFileWriter::waitFor(uint64_t ticket) {
  std::unique_lock<std::mutex> lock(m_cMutex);
  m_cDone.wait(lock, [this, ticket] { return m_uiDone >= ticket; });
}

Result YuvFileWriter::finish() {
  waitFor(m_uiQueued);
  std::lock_guard<std::mutex> lock(m_cMutex);
  return m_eFailure;
}

void YuvFileWriter::xStop() {
  {
    std::lock_guard<std::mutex> lock(m_cMutex);
    m_bStop = true;
  }
  m_cWork.notify_one();
  if (m_cThread.joinable())
    m_cThread.join();
  m_bStop = false;
}

// The rows straight from the caller's planes: the kernel gathers them, no frame-sized copy.
Result YuvFileWriter::xWrite(const Planes& p) {
  RV_CHECK(m_cFile.writeRows(p.luma, p.width, p.lumaStride, p.height));
  // A 5 x 5 picture has 2 x 2 chroma planes; with a side of 1 the halved size is 0, so only luma
  // is written.
  if (p.height < 2 || p.width < 2)
    return ErrOk;
  RV_CHECK(m_cFile.writeRows(p.cb, p.width / 2, p.lumaStride / 2, p.height / 2));
  return m_cFile.writeRows(p.cr, p.width / 2, p.lumaStride / 2, p.height / 2);
}

Result YuvFileWriter::destroy() {
  // Waiting comes before the close because queued jobs still need the file. A failed write is
  // returned only after the file has been closed.
  const Result written = finish();
  xStop();
  if (m_cFile.isOpen())
    RV_CHECK(m_cFile.close());
  return written;
}

}  // namespace h264
