/*
 * Checks h264::sym as a rounding right shift: 5 by 1 is 2.5 and gives 3.
 */
#include <gtest/gtest.h>

#include "common/Sym.h"

TEST(Sym, RoundsHalfAwayFromZero) {
  struct Case { int v, s, want; } cases[] = {
      {5, 1, 3}, {-5, 1, -3}, {4, 1, 2}, {-4, 1, -2}, {7, 2, 2}, {-7, 2, -2}, {6, 2, 2}, {-6, 2, -2}, {0, 5, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(h264::sym(c.v, c.s), c.want) << c.v << " " << c.s;
}
