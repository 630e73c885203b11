/*
 * Expands a static descriptor table into ready-made (m, n) arrays, one per set and init table, so
 * that a slice start has no layout work left to do. create sizes the sets and fills the arrays,
 * and init then picks one array index for the whole slice and recomputes every registered set from
 * it. The entries point back at the member sets of the same object, and destroy drops them, after
 * which init fails until create has run again.
 */
#include "entropy/CabacContextSets.h"

namespace h264 {

namespace {

// Value of a model that is not one of the standard contexts.
constexpr CabacInitPair kEquiprobable = {0, 64};

// Models per ctxBlockCat 0..5 of each residual element.
constexpr int kSigCount[6] = {15, 14, 15, 3, 14, 15};
// Luma 8x8 has 9 models here against 15 for significance, because several coefficient positions
// share a "last" model.
constexpr int kLastCount[6] = {15, 14, 15, 3, 14, 9};
// Counts cover both level sets: columns 0..4 serve bin 0 and the rest the further bins, so chroma
// DC with 9 leaves four further-bin models.
constexpr int kLevelCount[6] = {10, 10, 10, 9, 10, 10};

enum class Kind { Standard, Fixed };

// ctxIdx of (row, column) of a standard set, or -1 for an unused slot.
using Layout = int (*)(uint32_t row, uint32_t column);

int residual(uint32_t row, uint32_t col, int elem, const int* count, int first) {
  // The row test has to come first: residual sets have 8 rows but count has 6 entries. For chroma
  // DC further bins (first 5, count 9), column 3 maps to offset 8 and column 4 is unused.
  if (row > kCabacCatLuma8x8 || static_cast<int>(col) + first >= count[row])
    return -1;
  return g_cabacCtxBlockCatBase[row][elem] + first + static_cast<int>(col);
}

int linear(uint32_t col, uint32_t count, int base) {
  return col < count ? base + static_cast<int>(col) : -1;
}

// A null layout selects the fixed pairs; otherwise both fixed arrays are ignored.
struct SetDesc {
  CabacContextSet CabacContextSets::*member;
  uint32_t rows;
  uint32_t columns;
  Layout layout;              // standard sets
  CabacInitPair fixedI[2];    // other sets: I slices (column 0, columns >= 1)
  CabacInitPair fixedPB[2];   // other sets: P and B slices
};

// A set missing from this table would be neither sized nor initialised. Rows and columns must
// match the indices the readers use, since at() does no range check.
const SetDesc kSets[] = {
  {&CabacContextSets::m_cFieldDecoding, 1, 3, [](uint32_t, uint32_t c) { return linear(c, 3, 70); }, {}, {}},
  {&CabacContextSets::m_cSigField, 8, 16,
   [](uint32_t r, uint32_t c) { return residual(r, c, kCabacSigField, kSigCount, 0); }, {}, {}},
  {&CabacContextSets::m_cLastField, 8, 15,
   [](uint32_t r, uint32_t c) { return residual(r, c, kCabacLastField, kLastCount, 0); }, {}, {}},
  {&CabacContextSets::m_cCodedBlockFlag, 8, 4,
   [](uint32_t r, uint32_t c) { return r < kCabacCatLuma8x8 ? 85 + 4 * static_cast<int>(r) + static_cast<int>(c) : -1; },
   {}, {}},
  {&CabacContextSets::m_cSigFrame, 8, 16,
   [](uint32_t r, uint32_t c) { return residual(r, c, kCabacSigFrame, kSigCount, 0); }, {}, {}},
  {&CabacContextSets::m_cLastFrame, 8, 15,
   [](uint32_t r, uint32_t c) { return residual(r, c, kCabacLastFrame, kLastCount, 0); }, {}, {}},
  {&CabacContextSets::m_cRefinement, 1, 10, nullptr, {kEquiprobable, kEquiprobable}, {kEquiprobable, kEquiprobable}},
  {&CabacContextSets::m_cLevelFirst, 8, 5,
   [](uint32_t r, uint32_t c) { return residual(r, c, kCabacAbsLevel, kLevelCount, 0); }, {}, {}},
  {&CabacContextSets::m_cLevelOther, 8, 5,
   [](uint32_t r, uint32_t c) { return residual(r, c, kCabacAbsLevel, kLevelCount, 5); }, {}, {}},
  {&CabacContextSets::m_cChromaPred, 1, 4, [](uint32_t, uint32_t c) { return linear(c, 4, 64); }, {}, {}},
  {&CabacContextSets::m_cIntraBase, 1, 1, nullptr, {{0, 40}, {0, 40}}, {{0, 40}, {0, 40}}},
  {&CabacContextSets::m_cBaseMode, 1, 4, nullptr, {kEquiprobable, kEquiprobable}, {kEquiprobable, kEquiprobable}},
  {&CabacContextSets::m_cRefinementFlags, 1, 4, nullptr, {kEquiprobable, kEquiprobable},
   {kEquiprobable, kEquiprobable}},
  {&CabacContextSets::m_cMbType, 3, 12,
   [](uint32_t r, uint32_t c) {
     // The rows cover ctxIdx 3..10, 11..20 and 24..35; the remaining columns of the shorter rows
     // are filler.
     constexpr uint32_t count[3] = {8, 10, 12};
     return linear(c, count[r], kCabacMbTypeRowBase[r]);
   },
   {}, {}},
  {&CabacContextSets::m_cSubType, 2, 9,
   [](uint32_t r, uint32_t c) { return linear(c, r == 0 ? 3 : 4, kCabacSubTypeRowBase[r]); }, {}, {}},
  {&CabacContextSets::m_cMvd, 2, 10, [](uint32_t r, uint32_t c) { return linear(c, 7, 40 + 7 * static_cast<int>(r)); },
   {}, {}},
  {&CabacContextSets::m_cRefIdx, 2, 6, [](uint32_t r, uint32_t c) { return r == 0 ? linear(c, 6, 54) : -1; }, {}, {}},
  {&CabacContextSets::m_cMotionPred, 2, 4, nullptr, {kEquiprobable, kEquiprobable}, {kEquiprobable, kEquiprobable}},
  {&CabacContextSets::m_cResidualPred, 1, 2, nullptr, {kEquiprobable, kEquiprobable}, {{0, 16}, {0, 80}}},
  {&CabacContextSets::m_cQpDelta, 1, 4, [](uint32_t, uint32_t c) { return linear(c, 4, 60); }, {}, {}},
  {&CabacContextSets::m_cIntraModes, 1, 2, [](uint32_t, uint32_t c) { return linear(c, 2, 68); }, {}, {}},
  {&CabacContextSets::m_cCbp, 3, 4, [](uint32_t r, uint32_t c) { return 73 + 4 * static_cast<int>(r) + static_cast<int>(c); },
   {}, {}},
  {&CabacContextSets::m_cTransformSize, 1, 3, [](uint32_t, uint32_t c) { return linear(c, 3, 399); }, {}, {}},
};

}  // namespace

Result CabacContextSets::create() {
  // Starting from an empty list keeps a repeated create from registering the same set twice.
  destroy();
  m_acEntries.reserve(sizeof(kSets) / sizeof(kSets[0]));
  for (const SetDesc& d : kSets) {
    Entry e;
    e.set = &(this->*d.member);
    RV_CHECK(e.set->create(d.rows, d.columns));
    for (int t = 0; t < kCabacNumInitTables; ++t) {
      std::vector<CabacInitPair>& pairs = e.pairs[t];
      pairs.reserve(d.rows * d.columns);
      for (uint32_t r = 0; r < d.rows; ++r)
        for (uint32_t c = 0; c < d.columns; ++c) {
          if (d.layout) {
            const int ctxIdx = d.layout(r, c);
            // Unused slots still get a pair, because the set's init walks rows * columns pairs by
            // flat index and a gap would shift all later models.
            pairs.push_back(ctxIdx < 0 ? kEquiprobable : g_cabacInitTab[t][ctxIdx]);
          } else {
            const CabacInitPair* fixed = t == 0 ? d.fixedI : d.fixedPB;
            pairs.push_back(fixed[c == 0 ? 0 : 1]);
          }
        }
    }
    m_acEntries.push_back(std::move(e));
  }
  return ErrOk;
}

void CabacContextSets::destroy() {
  for (Entry& e : m_acEntries)
    e.set->destroy();
  m_acEntries.clear();
}

Result CabacContextSets::init(bool intraSlice, uint32_t cabacInitIdc, int sliceQp) {
  RV_CHECK_COND(!m_acEntries.empty(), ErrFailed);
  RV_CHECK_COND(intraSlice || cabacInitIdc <= 2, ErrFailed);
  const int table = intraSlice ? 0 : 1 + static_cast<int>(cabacInitIdc);
  for (Entry& e : m_acEntries)
    RV_CHECK(e.set->init(e.pairs[table].data(), sliceQp));
  return ErrOk;
}

}  // namespace h264
