// ravelin-extract: lists the layers and operation points of a byte stream and writes the
// sub-stream of one operation point.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/StreamExtractor.h"

namespace {

const char kProgram[] = "ravelin-extract";
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

void usage(std::FILE* f) {
  std::fprintf(f,
               "usage: ravelin-extract --list IN\n"
               "       ravelin-extract IN OUT [--layer D] [--temporal T] [--quality Q]\n"
               "       ravelin-extract --help\n"
               "\n"
               "--list writes the layers of IN (dependency_id, temporal and quality levels, picture size,\n"
               "frames, bytes), its operation points and its scalability information SEI.\n"
               "Otherwise the operation point D/T/Q of IN is written to OUT: parameter sets, SEI and every\n"
               "slice of dependency_id D (with the lower layers it is based on), temporal level <= T and\n"
               "quality level <= Q, byte for byte. Each option defaults to the top of its axis; a result\n"
               "without scalable slices is written as a plain H.264 stream.\n"
               "\n"
               "exit codes: 0 success, 1 the input, the operation point or the output failed, 2 bad command line\n");
}

// The message and arg are printed with nothing between them, so a message that takes an argument
// ends in a space.
int commandLineError(const char* message, const char* arg) {
  std::fprintf(stderr, "%s: error: %s%s\n", kProgram, message, arg);
  usage(stderr);
  return kUsage;
}

// Whole decimal numbers from 0 to max only.
bool parseLevel(const char* text, int max, int32_t& value) {
  // At most two characters keep v at 99 or below, so it cannot overflow. The text "07" is
  // accepted: 0, then 10 * 0 + 7 = 7. On failure value keeps what it had.
  if (text == nullptr || *text == 0 || std::strlen(text) > 2)
    return false;
  int v = 0;
  for (const char* c = text; *c; c++) {
    if (*c < '0' || *c > '9')
      return false;
    v = 10 * v + (*c - '0');
  }
  if (v > max)
    return false;
  value = v;
  return true;
}

int failed(const h264::StreamExtractor& extractor) {
  std::fprintf(stderr, "%s\n", extractor.errorContext().line(kProgram).c_str());
  return kFailed;
}

}  // namespace

// Checks the whole command line before the input is opened. After that the order matters: analyse
// gathers the layers and units, resolve turns the request into a concrete operation point, select
// marks the units of that point, and write copies them from the input.
int main(int argc, char** argv) {
  // A pass of its own, so that help wins over an error anywhere on the line, even when it stands
  // where a level is expected.
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return kOk;
    }
  }
  bool list = false;
  std::string input, output;
  h264::OperationPoint point;
  int positional = 0;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    struct Axis {
      const char* name;
      int max;
      int32_t* value;
    };
    // The entries point into point, so a match stores its level directly and a repeated option
    // replaces the earlier value. The maxima only bound what may be typed; whether the stream has
    // such a level is left to resolve.
    const Axis axes[] = {{"--layer", 7, &point.layer}, {"--temporal", 7, &point.temporal}, {"--quality", 3, &point.quality}};
    bool matched = false;
    for (const Axis& axis : axes) {
      if (std::strcmp(a, axis.name) != 0)
        continue;
      matched = true;
      if (i + 1 >= argc)
        return commandLineError("a number must follow ", axis.name);
      // Stepping i here consumes the number, which would otherwise be taken for a file name on the
      // next turn.
      if (!parseLevel(argv[++i], axis.max, *axis.value))
        return commandLineError(axis.max == 3 ? "not a level from 0 to 3: " : "not a level from 0 to 7: ", argv[i]);
    }
    if (matched)
      continue;
    // A lone "-" is not treated as an option, because its second character is the terminator; it
    // counts as a file name.
    if (std::strcmp(a, "--list") == 0) {
      list = true;
    } else if (a[0] == '-' && a[1] != 0) {
      return commandLineError("unknown option ", a);
    } else if (positional == 0) {
      input = a;
      positional++;
    } else if (positional == 1) {
      output = a;
      positional++;
    } else {
      return commandLineError("too many arguments: ", a);
    }
  }
  // Tested after the loop so that the arguments may come in any order. A value of -1 reliably
  // means "not given", since parseLevel refuses a minus sign.
  if (list && (positional != 1 || point.layer != -1 || point.temporal != -1 || point.quality != -1))
    return commandLineError("--list takes one input file and no other option", "");
  if (!list && positional != 2)
    return commandLineError("an input and an output file are needed", "");

  std::unique_ptr<h264::StreamExtractor> extractor;
  if (h264::StreamExtractor::create(extractor) != h264::ErrOk) {
    std::fprintf(stderr, "%s: error: out of memory\n", kProgram);
    return kFailed;
  }
  if (extractor->analyse(input) != h264::ErrOk)
    return failed(*extractor);
  if (list) {
    extractor->printList(stdout);
    return kOk;
  }

  // resolve overwrites the -1 entries, so this copy is needed to name only what the user asked
  // for: with --layer 2 alone the message says " --layer 2", and with no options it adds nothing.
  const h264::OperationPoint requested = point;
  if (!extractor->resolve(point)) {
    std::string asked;
    if (requested.layer >= 0)
      asked += " --layer " + std::to_string(requested.layer);
    if (requested.temporal >= 0)
      asked += " --temporal " + std::to_string(requested.temporal);
    if (requested.quality >= 0)
      asked += " --quality " + std::to_string(requested.quality);
    std::fprintf(stderr, "%s: error: the stream has no operation point%s; it has:\n", kProgram, asked.c_str());
    extractor->printOperationPoints(stderr);
    return kFailed;
  }
  bool plain = false;
  // One flag per NAL unit. The same vector drives the write, the count and the byte total, so the
  // summary line matches what was selected for the output.
  const std::vector<bool> keep = extractor->select(point, &plain);
  if (extractor->write(input, output, keep) != h264::ErrOk)
    return failed(*extractor);
  size_t kept = 0;
  for (bool k : keep)
    kept += k ? 1 : 0;
  // point is resolved by now, so the line shows the actual levels in place of defaults. The cast
  // is there because uint64_t need not be the type that %llu expects.
  std::printf("--layer %d --temporal %d --quality %d: %zu of %zu NAL units, %llu bytes, %u frames%s\n", point.layer,
              point.temporal, point.quality, kept, keep.size(),
              static_cast<unsigned long long>(extractor->streamBytes(keep)), extractor->frames(point),
              plain ? ", plain H.264" : "");
  return kOk;
}
