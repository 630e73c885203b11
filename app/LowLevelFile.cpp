/*
 * Wraps POSIX file calls so that callers see Result codes in place of errno handling. The methods
 * share one descriptor, which open() sets and close() or the destructor gives up. Calls
 * interrupted by a signal are repeated, and both write methods go on after a short write until all
 * bytes are out, while read() may deliver less than asked for.
 */
#include "app/LowLevelFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace h264 {

// The result of this close is lost; a caller that must know whether its data was written calls
// close() itself.
LowLevelFile::~LowLevelFile() {
  if (m_iFd >= 0)
    ::close(m_iFd);
}

// An object holds one file at a time, so opening again without close() fails. permission matters
// only when the call creates the file, and the process umask still applies to it.
Result LowLevelFile::open(const std::string& name, int32_t mode, uint32_t permission) {
  if (name.empty() || m_iFd >= 0)
    return ErrFailed;
  int flags = 0;
  switch (mode) {
    case ReadOnly: flags = O_RDONLY; break;
    case WriteTruncate: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case WriteAppend: flags = O_WRONLY | O_CREAT | O_APPEND; break;
    case ReadWrite: flags = O_RDWR | O_CREAT; break;
    default: return ErrFailed;
  }
  const int fd = ::open(name.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(permission));
  if (fd < 0)
    return ErrFailed;
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  m_iFd = fd;
  return ErrOk;
}

Result LowLevelFile::close() {
  if (m_iFd < 0)
    return ErrFailed;
  const int r = ::close(m_iFd);
  // Cleared even when the close failed, so that the destructor does not close a number that may
  // belong to another file by then.
  m_iFd = -1;
  return r == 0 ? ErrOk : ErrFailed;
}

Result LowLevelFile::read(uint8_t* buffer, uint32_t count, uint32_t& bytesRead) {
  // A count of 0 is refused because the system call would return 0 for it, which is read as the
  // end of the file below.
  if (m_iFd < 0 || count == 0)
    return ErrFailed;
  bytesRead = 0;
  ssize_t r;
  do {
    r = ::read(m_iFd, buffer, count);
  } while (r < 0 && errno == EINTR);
  if (r < 0)
    return errno;
  if (r == 0)
    return ErrEndOfFile;
  bytesRead = static_cast<uint32_t>(r);
  return ErrOk;
}

// On failure some of the bytes may already be in the file.
Result LowLevelFile::write(const uint8_t* bytes, uint32_t count) {
  if (m_iFd < 0 || count == 0)
    return ErrFailed;
  while (count > 0) {
    const ssize_t r = ::write(m_iFd, bytes, count);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return ErrFailed;
    bytes += r;
    count -= static_cast<uint32_t>(r);
  }
  return ErrOk;
}

Result LowLevelFile::writeRows(const uint8_t* first, uint32_t width, uint32_t stride, uint32_t rows) {
  if (m_iFd < 0 || width == 0 || rows == 0)
    return ErrFailed;
  constexpr uint32_t kBatch = 512;  // well below every system's IOV_MAX
  iovec parts[kBatch];
  while (rows > 0) {
    // 1080 rows go out as batches of 512, 512 and 56.
    const uint32_t n = rows < kBatch ? rows : kBatch;
    for (uint32_t i = 0; i < n; i++)
      parts[i] = {const_cast<uint8_t*>(first + static_cast<size_t>(i) * stride), width};
    iovec* next = parts;
    uint32_t left = n;
    while (left > 0) {
      const ssize_t r = ::writev(m_iFd, next, static_cast<int>(left));
      if (r < 0 && errno == EINTR)
        continue;
      if (r <= 0)
        return ErrFailed;
      // A short write: skip what went out and go on from the middle of a row.
      size_t done = static_cast<size_t>(r);
      // With rows of 100 bytes and 250 written, two rows are skipped and the third goes on at byte
      // 50 with 50 left. This changes the entries in place; the next batch builds them anew.
      while (left > 0 && done >= next->iov_len) {
        done -= next->iov_len;
        ++next;
        --left;
      }
      if (left > 0) {
        next->iov_base = static_cast<uint8_t*>(next->iov_base) + done;
        next->iov_len -= done;
      }
    }
    first += static_cast<size_t>(n) * stride;
    rows -= n;
  }
  return ErrOk;
}

Result LowLevelFile::seek(int64_t offset, Origin origin) {
  if (m_iFd < 0)
    return ErrFailed;
  const int whence = origin == FromStart ? SEEK_SET : SEEK_CUR;
  return ::lseek(m_iFd, static_cast<off_t>(offset), whence) < 0 ? ErrFailed : ErrOk;
}

int64_t LowLevelFile::tell() const {
  if (m_iFd < 0)
    return -1;
  // Moving by 0 from the current place returns the offset without changing it.
  const off_t pos = ::lseek(m_iFd, 0, SEEK_CUR);
  return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

}  // namespace h264
