/*
 * Records why and where in the stream a run failed, and formats both as one line. Callers note the
 * unit first, then its type, layer and POC as they become known. The first cause freezes the
 * record, so later calls cannot move the failure to another place; only a POC not yet known may
 * still be added.
 */
#include "common/ErrorContext.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace h264 {

namespace {
// A non-empty buffer marks the cause as set, so the first one stays. Text longer than the buffer
// is cut to fit.
void formatCause(char* cause, size_t size, const char* format, va_list args) {
  if (cause[0] != 0)
    return;
  std::vsnprintf(cause, size, format, args);
  if (cause[0] == 0)  // an empty cause would not count as set
    std::snprintf(cause, size, "failure");
}
}  // namespace

void ErrorContext::setCause(const char* format, ...) {
  va_list args;
  va_start(args, format);
  formatCause(m_acCause, kMaxCause, format, args);
  va_end(args);
}

void setCause(ErrorContext* context, const char* format, ...) {
  if (context == nullptr || context->hasCause())
    return;
  // Variable arguments cannot be passed on to another variadic function, so the text is built here
  // and handed over through "%s", which leaves any percent sign in it alone.
  char text[ErrorContext::kMaxCause] = {};
  va_list args;
  va_start(args, format);
  formatCause(text, sizeof(text), format, args);
  va_end(args);
  context->setCause("%s", text);
}

void ErrorContext::setUnit(uint32_t number, int64_t offset) {
  if (hasCause())
    return;
  m_bHasUnit = true;
  m_bEndOfStream = false;
  m_uiUnit = number;
  m_iOffset = offset;
  // Type, layer and POC belong to the previous unit and must not be reported for this one.
  m_bHasType = m_bHasLayer = m_bHasPoc = false;
}

void ErrorContext::setEndOfStream() {
  if (hasCause())
    return;
  m_bHasUnit = false;
  m_bEndOfStream = true;
}

void ErrorContext::setUnitType(uint32_t type) {
  if (hasCause() || !m_bHasUnit)
    return;
  m_bHasType = true;
  m_uiType = type;
}

void ErrorContext::setLayer(uint32_t layer) {
  if (hasCause() || !m_bHasUnit)
    return;
  m_bHasLayer = true;
  m_uiLayer = layer;
}

void ErrorContext::setPoc(int32_t poc) {
  // The POC of the failing slice may be learnt after its failure, on the way up.
  if ((hasCause() && m_bHasPoc) || !m_bHasUnit)
    return;
  m_bHasPoc = true;
  m_iPoc = poc;
}

// Drops the cause too, which lets the setters take effect again.
void ErrorContext::clear() { *this = ErrorContext(); }

std::string ErrorContext::line(const char* program) const {
  std::string text = std::string(program) + ": error: " + (hasCause() ? m_acCause : "failure");
  if (m_bEndOfStream)
    return text + " (at the end of the stream)";
  if (!m_bHasUnit)
    return text;
  // Details not set are left out: unit 3 at byte 120 with type 5 and POC 8 but no layer gives "
  // (NAL unit 3 at byte 120, type 5, POC 8)".
  char buf[160];
  std::snprintf(buf, sizeof(buf), " (NAL unit %" PRIu32 " at byte %" PRId64, m_uiUnit, m_iOffset);
  text += buf;
  if (m_bHasType) {
    std::snprintf(buf, sizeof(buf), ", type %" PRIu32, m_uiType);
    text += buf;
  }
  if (m_bHasLayer) {
    std::snprintf(buf, sizeof(buf), ", layer %" PRIu32, m_uiLayer);
    text += buf;
  }
  if (m_bHasPoc) {
    std::snprintf(buf, sizeof(buf), ", POC %" PRId32, m_iPoc);
    text += buf;
  }
  return text + ")";
}

}  // namespace h264
