// One input = a few NAL units (split at 00 00 01, at most kMaxUnits), each read by the
// NAL unit reader and then by the header syntax of its type. Parameter sets earlier in
// the same input are stored, so that a slice header after them is read against them;
// every input starts with an empty store.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "entropy/BitReader.h"
#include "entropy/CavlcSymbolReader.h"
#include "entropy/NalUnitReader.h"
#include "syntax/ParamSetStore.h"
#include "syntax/PicParamSet.h"
#include "syntax/SeiMessage.h"
#include "syntax/SeqParamSet.h"
#include "syntax/SliceHdr.h"

namespace {

// After seven units have been cut off, the whole rest of the input, start codes included, becomes
// the eighth.
constexpr size_t kMaxUnits = 8;

// The NAL reader and the syntax reader share one BitReader: readNalUnit binds it to a payload, and
// the syntax reader then consumes that payload.
struct Readers {
  std::unique_ptr<h264::BitReader> bits;
  std::unique_ptr<h264::NalUnitReader> nal;
  std::unique_ptr<h264::CavlcSymbolReader> syntax;
};

// Built on the first call and reused for every later input, never deleted. A failed setup traps at
// once, since no input could be tested without the readers.
Readers& readers() {
  static Readers* r = [] {
    auto* created = new Readers;
    if (h264::BitReader::create(created->bits) != h264::ErrOk ||
        h264::NalUnitReader::create(created->nal) != h264::ErrOk ||
        h264::CavlcSymbolReader::create(created->syntax) != h264::ErrOk ||
        created->nal->attachBitReader(created->bits.get()) != h264::ErrOk ||
        created->syntax->attach(created->bits.get()) != h264::ErrOk)
      __builtin_trap();
    return created;
  }();
  return *r;
}

// Units without their start codes, as the byte-stream reader hands them out.
std::vector<std::vector<uint8_t>> splitUnits(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> units;
  size_t start = 0;
  for (size_t i = 0; i + 2 < size && units.size() + 1 < kMaxUnits; i++) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      // A start code at the very beginning, or right after another, yields no empty unit. The
      // extra zero of a four-byte start code stays at the end of the unit before it.
      if (i > start)
        units.emplace_back(data + start, data + i);
      start = i + 3;
      // Together with the loop's own increment this skips all three bytes: 09 00 00 01 67 splits
      // into 09 and 67.
      i += 2;
    }
  }
  if (size > start)
    units.emplace_back(data + start, data + size);
  return units;
}

// The header is read in two stages, because its start names the PPS, the PPS names the SPS, and
// both are needed to create the SliceHdr that parses the rest.
void readSlice(Readers& r, h264::ParamSetStore& store, uint32_t type) {
  h264::SliceHeaderStart start;
  if (h264::readSliceHeaderStart(*r.syntax, type, start) != h264::ErrOk)
    return;
  std::shared_ptr<const h264::PicParamSet> pps;
  std::shared_ptr<const h264::SeqParamSet> sps;
  // The order matters: pps is dereferenced only once getPps has succeeded.
  if (store.getPps(start.pic_parameter_set_id, pps) != h264::ErrOk ||
      store.getSps(pps->seq_parameter_set_id, sps) != h264::ErrOk)
    return;
  std::unique_ptr<h264::SliceHdr> header;
  if (h264::SliceHdr::create(sps, pps, header) != h264::ErrOk)
    return;
  // These fields must be set before readSliceHeader. The NAL values are not part of the slice
  // syntax, and the start fields have already been consumed from the reader.
  header->nal_ref_idc = r.nal->getNalRefIdc();
  header->nal_unit_type = type;
  header->dependency_id = r.nal->getDependencyId();
  header->temporal_level = r.nal->getTemporalLevel();
  header->quality_level = r.nal->getQualityLevel();
  header->first_mb_in_slice = start.first_mb_in_slice;
  header->slice_type = start.slice_type;
  // The result is dropped because a rejected header is a normal outcome for arbitrary input.
  header->readSliceHeader(*r.syntax);
}

// The unit is taken by non-const reference because readNalUnit rewrites its bytes. Rejected units
// are skipped, and the units after them are still read.
void readUnit(Readers& r, h264::ParamSetStore& store, std::vector<uint8_t>& unit) {
  bool topPriority = false;
  r.nal->reset();
  if (r.nal->readNalUnit(unit.data(), static_cast<uint32_t>(unit.size()), &topPriority) != h264::ErrOk)
    return;
  const uint32_t type = r.nal->getNalUnitType();
  switch (type) {
    case 1:
    case 5:
    case 20:
    case 21:
      readSlice(r, store, type);
      break;
    case 6: {
      h264::SeiMessageList messages;
      h264::readSeiMessages(r.syntax.get(), messages);
      break;
    }
    case 7:
    case 15: {
      auto sps = std::make_shared<h264::SeqParamSet>();
      // Only sets that parse completely are stored, so later slices do not refer to half-read
      // ones; the PPS case below does the same.
      if (sps->read(*r.syntax, type) == h264::ErrOk)
        store.storeSps(sps);
      break;
    }
    case 8: {
      auto pps = std::make_shared<h264::PicParamSet>();
      if (pps->read(*r.syntax, type) == h264::ErrOk)
        store.storePps(pps);
      break;
    }
    case 9:
      r.nal->readAccessUnitDelimiter();
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Readers& r = readers();
  h264::ParamSetStore store;
  for (std::vector<uint8_t>& unit : splitUnits(data, size))
    readUnit(r, store, unit);

  // The in-place helpers on their own, over a private copy.
  std::vector<uint8_t> copy(data, data + size);
  const uint32_t n = h264::NalUnitReader::removeEmulationPrevention(copy.data(), static_cast<uint32_t>(copy.size()));
  // Removal can only shrink the data, so a larger result is a bug worth a crash.
  if (n > size)
    __builtin_trap();
  // The stop bit cannot lie beyond the n remaining bytes; 8ull makes the product 64-bit, so the
  // bound itself cannot wrap.
  if (h264::NalUnitReader::findStopBit(copy.data(), n) > 8ull * n)
    __builtin_trap();
  return 0;
}
