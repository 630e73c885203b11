#pragma once
#include <cstdint>

namespace h264 {

// Every operation returns one of these; callers pass any non-zero value up unchanged.
using Result = int32_t;

constexpr Result ErrOk = 0;
constexpr Result ErrFailed = -1;
constexpr Result ErrEndOfFile = -3;
constexpr Result ErrEndOfBuffer = -4;
constexpr Result ErrInvalidValue = -5;
constexpr Result ErrNotAvailable = -6;

#define RV_CHECK(expr)                      \
  do {                                      \
    ::h264::Result rv_check_r_ = (expr);    \
    if (rv_check_r_ != ::h264::ErrOk)       \
      return rv_check_r_;                   \
  } while (0)

#define RV_CHECK_COND(cond, code) \
  do {                            \
    if (!(cond))                  \
      return (code);              \
  } while (0)

}  // namespace h264
