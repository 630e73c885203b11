#include <cstdio>
#include <memory>

#include "app/AppOptions.h"
#include "app/DecoderApp.h"

int main(int argc, char** argv) {
  std::printf("\nRavelin Decoder (revision 3.1)\n\n");

  h264::AppOptions options;
  if (options.parseCommandLine(argc, argv) != h264::ErrOk)
    return -2;

  std::unique_ptr<h264::DecoderApp> app;
  if (h264::DecoderApp::create(app) != h264::ErrOk)
    return -3;
  if (app->init(&options) != h264::ErrOk)
    return -4;
  if (app->run() != h264::ErrOk)
    return -5;
  if (app->destroy() != h264::ErrOk)
    return -6;
  return 0;
}
