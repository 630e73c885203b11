/*
 * Draws signed coefficient levels from the caller's Rng; the draws taken depend on earlier
 * results, so changing one shifts everything generated later from that seed.
 */
#include "TestRandom.h"

#include <algorithm>

namespace rvtest {

int sparseLevel(Rng& rng, int density) {
  if (!rng.chance(density))
    return 0;
  int mag = rng.chance(65) ? 1 : rng.range(2, 3);
  return rng.chance(50) ? mag : -mag;
}

int fallingLevel(Rng& rng, int density, int pos, int qp) {
  // Density 40 gives 20 percent at position 5 and the floor of 2 percent from position 10 on.
  if (!rng.chance(std::max(2, density - 4 * pos)))
    return 0;
  int r = rng.range(0, 99);
  int mag = r < 70 ? 1 : r < 90 ? 2 : r < 97 ? rng.range(3, 8) : rng.range(9, 24);
  if (pos < 2 && qp < 32 && rng.chance(4))
    mag = rng.range(15, 40);
  if (qp >= 38)
    mag = std::min(mag, 2);
  return rng.chance(50) ? mag : -mag;
}

}  // namespace rvtest
