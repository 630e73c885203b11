#pragma once
#include <cstdint>
#include <string>

namespace h264 {

// Why and where a run failed, for the one diagnostic line the program prints. The check that
// fails names the cause; the application and the layered decoder note the position of the NAL
// unit being handled. The first cause wins: later causes and position updates are ignored until
// clear(), except that the POC of the failing unit may still be noted once.
class ErrorContext {
 public:
  static constexpr size_t kMaxCause = 200;

  void setCause(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool hasCause() const { return m_acCause[0] != 0; }
  const char* cause() const { return m_acCause; }

  // Starts the position of a new NAL unit: its number (from 1) and the byte offset of its
  // first byte after the start code.
  void setUnit(uint32_t number, int64_t offset);
  void setUnitType(uint32_t type);
  void setLayer(uint32_t layer);
  void setPoc(int32_t poc);
  // No unit: the stream has ended.
  void setEndOfStream();
  bool hasUnit() const { return m_bHasUnit; }

  // Forgets the cause only (a failure that its caller recovered from).
  void clearCause() { m_acCause[0] = 0; }

  void clear();

  // "<program>: error: <cause> (NAL unit <n> at byte <offset>, type <t>[, layer <d>, POC <p>])",
  // without a line end; the position part only when a unit was noted, "(at the end of the
  // stream)" after the last one.
  std::string line(const char* program = "Ravelin") const;

 private:
  char m_acCause[kMaxCause] = {};
  bool m_bHasUnit = false;
  bool m_bEndOfStream = false;
  uint32_t m_uiUnit = 0;
  int64_t m_iOffset = 0;
  bool m_bHasType = false;
  uint32_t m_uiType = 0;
  bool m_bHasLayer = false;
  uint32_t m_uiLayer = 0;
  bool m_bHasPoc = false;
  int32_t m_iPoc = 0;
};

// Null-safe form for components whose error context is optional.
void setCause(ErrorContext* context, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Returns code with a cause when cond does not hold.
#define RV_CHECK_CAUSE(cond, code, context, ...)   \
  do {                                             \
    if (!(cond)) {                                 \
      ::h264::setCause((context), __VA_ARGS__);    \
      return (code);                               \
    }                                              \
  } while (0)

}  // namespace h264
