/*
 * Takes the decoder application through option parsing, creation, init, run and destroy, and stops
 * at the first step that fails, with an exit code of that step's own and one line on stderr.
 */
#include <cstdio>
#include <memory>
#include <string>

#include "app/AppOptions.h"
#include "app/DecoderApp.h"
#include "common/ErrorContext.h"
#include "common/Revision.h"

namespace {
// The one diagnostic line of a failed run, after everything else the run wrote.
int fail(int code, const h264::ErrorContext& context, const char* stage) {
  // setCause keeps a cause that is already there, so the stage text shows up only when the context
  // has none.
  h264::ErrorContext line = context;
  line.setCause("%s", stage);
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.line().c_str());
  return code;
}
}  // namespace

int main(int argc, char** argv) {
  std::fputs(h264::Revision::kBanner, stdout);

  h264::AppOptions options;
  if (options.parseCommandLine(argc, argv) != h264::ErrOk) {
    h264::ErrorContext context;
    // With three arguments the third is named as the cause; being set first, it takes precedence
    // over the text passed to fail below.
    if (argc == 4)
      context.setCause("MaxPocDiff \"%s\" is not a nonzero number", argv[3]);
    return fail(-2, context, "wrong number of arguments");
  }

  std::unique_ptr<h264::DecoderApp> app;
  if (h264::DecoderApp::create(app) != h264::ErrOk)
    return fail(-3, h264::ErrorContext(), "the decoder application could not be created");
  if (app->init(&options) != h264::ErrOk)
    return fail(-4, app->errorContext(), "initialisation failed");
  if (app->run() != h264::ErrOk)
    return fail(-5, app->errorContext(), "decoding failed");
  if (app->destroy() != h264::ErrOk)
    return fail(-6, h264::ErrorContext(), "shutting down failed");
  return 0;
}
