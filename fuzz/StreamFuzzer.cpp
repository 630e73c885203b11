// One input = one whole Annex B byte stream, decoded by the application exactly as the
// program does it: reader, look-ahead, inspection, decoding and YUV output.
//
// The application opens its files by name, so the input lives in an anonymous memory
// file reached through its descriptor; the pictures go to the null device.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/AppOptions.h"
#include "app/DecoderApp.h"

namespace {

int inputDescriptor() {
  static const int fd = memfd_create("ravelin-fuzz-input", 0);
  if (fd < 0) {
    std::perror("memfd_create");
    std::abort();
  }
  return fd;
}

void storeInput(int fd, const uint8_t* data, size_t size) {
  if (ftruncate(fd, 0) != 0)
    std::abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0)
      std::abort();
    done += static_cast<size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = inputDescriptor();
  storeInput(fd, data, size);

  h264::AppOptions options;
  options.m_cBitstreamFile = "/proc/self/fd/" + std::to_string(fd);
  options.m_cYuvFile = "/dev/null";

  // The same sequence as the program's main(); on a failure the application is only
  // destroyed by its destructor, as there.
  std::unique_ptr<h264::DecoderApp> app;
  if (h264::DecoderApp::create(app) != h264::ErrOk)
    return 0;
  if (app->init(&options) != h264::ErrOk)
    return 0;
  if (app->run() != h264::ErrOk)
    return 0;
  app->destroy();
  return 0;
}
