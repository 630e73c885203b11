/*
 * Sets positions and causes on an ErrorContext in different orders and compares the line it
 * formats: the cause, then in brackets the position parts that are known, or no brackets when
 * there are none.
 */
#include <gtest/gtest.h>

#include "common/ErrorContext.h"

namespace h264 {
namespace {

TEST(ErrorContext, FirstCauseWinsAndFreezesThePosition) {
  ErrorContext c;
  EXPECT_EQ("Ravelin: error: failure", c.line());
  c.setUnit(3, 120);
  c.setUnitType(5);
  c.setLayer(0);
  c.setPoc(-4);
  c.setCause("slice QP %d is out of range (0 to 51)", 52);
  // Neither this cause nor the next replaces the first, and the unit and POC set after them leave
  // the reported position at unit 3, POC -4.
  c.setCause("decoding failed");
  setCause(&c, "later");
  c.setUnit(4, 200);
  c.setPoc(8);
  EXPECT_EQ("Ravelin: error: slice QP 52 is out of range (0 to 51) (NAL unit 3 at byte 120, type 5, layer 0, POC -4)",
            c.line());
  EXPECT_EQ("ravelin-extract: error: slice QP 52 is out of range (0 to 51) (NAL unit 3 at byte 120, type 5, layer 0, "
            "POC -4)",
            c.line("ravelin-extract"));
  setCause(nullptr, "ignored");  // components without a context
}

TEST(ErrorContext, ANewUnitForgetsTheSliceOfTheLastAndARecoveredFailureIsForgotten) {
  ErrorContext c;
  c.setUnit(1, 4);
  c.setUnitType(1);
  c.setLayer(2);
  c.setUnit(2, 40);
  c.setUnitType(8);
  c.setCause("first");
  // With the cause cleared, "second" can be recorded; layer 2 is missing below because setUnit(2,
  // 40) dropped it.
  c.clearCause();
  c.setCause("second");
  EXPECT_EQ("Ravelin: error: second (NAL unit 2 at byte 40, type 8)", c.line());
  ErrorContext end;
  end.setUnit(7, 99);
  end.setEndOfStream();
  end.setCause("flush failed");
  EXPECT_EQ("Ravelin: error: flush failed (at the end of the stream)", end.line());
  ErrorContext none;
  none.setCause("the input file is empty");
  EXPECT_EQ("Ravelin: error: the input file is empty", none.line());
}

}  // namespace
}  // namespace h264
