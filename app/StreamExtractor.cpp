/*
 * Lists what a scalable H.264 stream holds and writes out the part needed for one operation point:
 * a layer with a temporal and a quality limit. analyse() reads the file once and records size,
 * levels and kind of each NAL unit, with totals per layer. resolve() fills in the defaults of a
 * requested point, select() turns the point into one keep flag per unit, and write() reads the
 * file again and copies the flagged units. The flags match units by their index in m_cUnits, so
 * both passes must see the same file.
 */
#include "app/StreamExtractor.h"

#include <algorithm>
#include <cinttypes>
#include <new>

#include "app/ByteStreamReader.h"
#include "app/LowLevelFile.h"
#include "entropy/BitReader.h"
#include "entropy/CavlcSymbolReader.h"
#include "entropy/NalUnitReader.h"
#include "syntax/ParamSetStore.h"
#include "syntax/SeiMessage.h"
#include "syntax/SliceHdr.h"

namespace h264 {

namespace {
// Unit types whose slice header is parsed; for these, layer and level decide whether they are
// kept.
bool isSliceType(uint32_t t) { return t == 1 || t == 5 || t == 20 || t == 21; }
// SEI payloads that only the scalable extension defines.
bool isScalableSei(uint32_t payloadType) {
  return payloadType == SeiMessage::kDeadSubstream || payloadType == SeiMessage::kScalable ||
         payloadType == SeiMessage::kSubPicScalableLayer || payloadType == SeiMessage::kQualityLevel;
}
// Gives -1 for an empty mask, and 3 for binary 1011.
int32_t highestBit(uint32_t mask) {
  int32_t top = -1;
  for (int32_t i = 0; i < 32; i++)
    if (mask & (1u << i))
      top = i;
  return top;
}
// Binary 101 becomes "0 2".
std::string levels(uint32_t mask) {
  std::string text;
  for (int32_t i = 0; i < 32; i++) {
    if (mask & (1u << i))
      text += (text.empty() ? "" : " ") + std::to_string(i);
  }
  return text.empty() ? "none" : text;
}
}  // namespace

// Gives -1 as long as no slice of the layer has been seen.
int32_t StreamExtractor::LayerInfo::maxTemporal() const { return highestBit(temporalMask); }
int32_t StreamExtractor::LayerInfo::maxQuality() const { return highestBit(qualityMask); }

// When a reader cannot be created, the caller gets the error and still owns the extractor.
Result StreamExtractor::create(std::unique_ptr<StreamExtractor>& extractor) {
  extractor.reset(new (std::nothrow) StreamExtractor);
  RV_CHECK_COND(extractor != nullptr, ErrFailed);
  return extractor->xCreateReaders();
}

StreamExtractor::~StreamExtractor() = default;

// The NAL unit reader and the header reader are attached to the same bit reader: the first sets it
// up on a unit, the second then parses that unit's syntax from it. The bit reader therefore has to
// exist first.
Result StreamExtractor::xCreateReaders() {
  RV_CHECK(BitReader::create(m_pcBitReader));
  RV_CHECK(NalUnitReader::create(m_pcNalUnitReader));
  RV_CHECK(m_pcNalUnitReader->attachBitReader(m_pcBitReader.get()));
  RV_CHECK(CavlcSymbolReader::create(m_pcHeaderReader));
  RV_CHECK(m_pcHeaderReader->attach(m_pcBitReader.get()));
  m_pcParamSetStore.reset(new (std::nothrow) ParamSetStore);
  RV_CHECK_COND(m_pcParamSetStore != nullptr, ErrFailed);
  return ErrOk;
}

// Highest layer with at least one slice, or -1 when there is none.
int32_t StreamExtractor::topLayer() const {
  int32_t top = -1;
  for (int32_t d = 0; d < kLayers; d++)
    if (m_acLayer[d].present)
      top = d;
  return top;
}

// Adds to the unit list and the layer totals without resetting them, so an extractor is meant to
// analyse one stream.
Result StreamExtractor::analyse(const std::string& input) {
  {
    // Checked here so that the tool, not the reader, words the message.
    LowLevelFile probe;
    RV_CHECK_CAUSE(probe.open(input, LowLevelFile::ReadOnly) == ErrOk, ErrFailed, &m_cErrorContext,
                   "cannot open the input file %s", input.c_str());
  }
  std::unique_ptr<ByteStreamReader> reader;
  RV_CHECK(ByteStreamReader::create(reader));
  reader->setErrorContext(&m_cErrorContext);
  const Result opened = reader->open(input);
  RV_CHECK_CAUSE(opened == ErrOk, opened, &m_cErrorContext, "%s", opened == ErrEndOfFile
                                                                      ? "the input file is empty"
                                                                      : "the input file cannot be read");
  // End of the unit before, from which the length of a start code follows. For 00 00 00 01 and a
  // 10 byte unit, start is 4, prefix 4 and the end 14; if the next unit starts at 17, its prefix
  // is 3.
  int64_t previousEnd = 0;
  for (uint32_t number = 1;; number++) {
    int64_t before = 0;
    RV_CHECK(reader->getPosition(before));
    m_cErrorContext.setUnit(number, before);
    std::unique_ptr<NalUnitBuffer> buffer;
    bool endOfStream = false;
    const Result r = reader->readNextNalUnit(buffer, endOfStream);
    RV_CHECK_CAUSE(r == ErrOk, r, &m_cErrorContext, "the input file cannot be read");
    if (endOfStream || buffer->size() == 0)
      break;
    UnitInfo unit;
    unit.size = buffer->size();
    // The reader stands right behind the unit it has just delivered, so going back by its size
    // gives the first byte.
    unit.start = reader->tell() - static_cast<int64_t>(unit.size);
    unit.prefix = static_cast<uint32_t>(unit.start - previousEnd);
    RV_CHECK_COND(unit.start >= previousEnd + 2, ErrFailed);  // a start code holds a zero and the one
    previousEnd = unit.start + unit.size;
    m_cErrorContext.setUnit(number, unit.start);
    m_cErrorContext.setUnitType(buffer->data()[0] & 0x1Fu);
    // The bytes are parsed in place; writing reads them from the file again.
    RV_CHECK(xAnalyseUnit(buffer->data(), buffer->size(), unit));
    // Kept in file order, with units of no further interest included, because write() walks the
    // file by this index.
    m_cUnits.push_back(unit);
  }
  m_cErrorContext.clear();
  RV_CHECK_CAUSE(topLayer() >= 0, ErrFailed, &m_cErrorContext, "the stream has no slices");
  return ErrOk;
}

// Expects a unit that is not empty, which analyse() ensures. It runs in stream order, since slices
// depend on the parameter sets read before them.
Result StreamExtractor::xAnalyseUnit(uint8_t* data, uint32_t size, UnitInfo& unit) {
  const Result read = m_pcNalUnitReader->readNalUnit(data, size);
  if (read != ErrOk) {
    // The top bit of the first byte tells the two messages apart.
    m_cErrorContext.setCause("%s", (data[0] & 0x80) ? "forbidden_zero_bit is set"
                                                      : "NAL unit is truncated or has no payload");
    return read;
  }
  unit.type = static_cast<uint8_t>(m_pcNalUnitReader->getNalUnitType());
  unit.dependencyId = static_cast<uint8_t>(m_pcNalUnitReader->getDependencyId());
  unit.temporalLevel = static_cast<uint8_t>(m_pcNalUnitReader->getTemporalLevel());
  unit.qualityLevel = static_cast<uint8_t>(m_pcNalUnitReader->getQualityLevel());
  switch (unit.type) {
    case 7: {
      std::shared_ptr<SeqParamSet> sps(new (std::nothrow) SeqParamSet);
      RV_CHECK_COND(sps != nullptr, ErrFailed);
      RV_CHECK(sps->read(*m_pcHeaderReader, unit.type, &m_cErrorContext));
      RV_CHECK_CAUSE(m_pcParamSetStore->storeSps(sps) == ErrOk, ErrFailed, &m_cErrorContext,
                     "seq_parameter_set_id %u is out of range (0 to 31)", sps->seq_parameter_set_id);
      // Used as an index only after storeSps() has accepted the id. The flag is remembered so that
      // picture parameter sets naming this id can take it over.
      m_abScalableSps[sps->seq_parameter_set_id] = sps->profile_idc == 83;
      unit.scalableOnly = sps->profile_idc == 83;
      // These entries give a temporal, dependency and quality level for each priority index; the
      // NAL unit reader needs them before it reads later units.
      if (!sps->nal_unit_extension_flag) {
        for (uint32_t i = 0; i < sps->num_priority_entries; i++) {
          const SeqParamSet::PriorityEntry e = sps->priorityEntry(i);
          RV_CHECK(m_pcNalUnitReader->setPriorityMapping(i, e.temporal_level, e.dependency_id, e.quality_level));
        }
      }
      return ErrOk;
    }
    case 8: {
      std::shared_ptr<PicParamSet> pps(new (std::nothrow) PicParamSet);
      RV_CHECK_COND(pps != nullptr, ErrFailed);
      RV_CHECK(pps->read(*m_pcHeaderReader, unit.type, &m_cErrorContext));
      RV_CHECK(m_pcParamSetStore->storePps(pps));
      // Follows the sequence parameter set as it stands at this point of the stream; one that
      // arrives later under the same id does not change this unit.
      unit.scalableOnly = m_abScalableSps[pps->seq_parameter_set_id];
      return ErrOk;
    }
    case 6:
      return xAnalyseSei(unit);
    default:
      // Other types need no parsing here; select() treats them as units without a slice.
      return isSliceType(unit.type) ? xAnalyseSlice(unit) : ErrOk;
  }
}

// Adds one slice to the totals of its layer and counts a frame when the slice begins one. The
// parameter sets it names must already be in the store.
Result StreamExtractor::xAnalyseSlice(UnitInfo& unit) {
  SliceNalValues nal;
  nal.nal_unit_type = unit.type;
  nal.nal_ref_idc = m_pcNalUnitReader->getNalRefIdc();
  nal.dependency_id = unit.dependencyId;
  nal.temporal_level = unit.temporalLevel;
  nal.quality_level = unit.qualityLevel;
  std::unique_ptr<SliceHdr> sh;
  m_cErrorContext.setLayer(unit.dependencyId);
  // Read as the look-ahead reads: continuation fragments take the parameters of the one before.
  RV_CHECK(readSliceHeaderWithParamSets(*m_pcHeaderReader, *m_pcParamSetStore, nal, sh, nullptr, &m_cErrorContext,
                                        &m_cFragments, HeaderPass::LookAhead));
  // Set after the header has been read without error; select() judges these units by their levels
  // and the others by scalableOnly.
  unit.slice = true;
  const uint32_t d = unit.dependencyId;
  const uint32_t t = unit.temporalLevel;
  LayerInfo& layer = m_acLayer[d];
  layer.present = true;
  // One slice of type 1 or 5 is enough to mark the layer, and later slices do not undo it.
  layer.avc = layer.avc || unit.type == 1 || unit.type == 5;
  layer.widthInMbs = sh->sps().pic_width_in_mbs;
  layer.heightInMbs = sh->sps().frame_height_in_mbs;
  // One bit per level: slices at temporal levels 0 and 2 leave binary 101.
  layer.temporalMask |= 1u << t;
  layer.qualityMask |= 1u << unit.qualityLevel;
  layer.sliceBytes += unit.size;
  // A negative id means no base layer. Slices may name different bases, so the bases gather in a
  // mask, each with the highest quality level a slice used it at.
  if (sh->base_layer_id >= 0 && sh->base_layer_id < kLayers) {
    const int32_t b = sh->base_layer_id;
    layer.baseMask |= 1u << b;
    layer.baseQuality[b] = std::max(layer.baseQuality[b], sh->base_quality_level);
  }
  // Pictures are counted on the slices of quality level 0; the second field of a frame is no
  // new frame.
  if (unit.qualityLevel == 0 && sh->slice_type != kSlicePR) {
    bool newPicture = true, newFrame = true;
    // Compared with the previous counted slice of the same layer, since slices of several layers
    // alternate in the stream. The first slice of a layer has none to compare with.
    sh->startsNewPicture(m_apcPrevious[d].get(), newPicture, newFrame);
    if (newPicture) {
      // The first field of a frame is counted and leaves the field open; the second is a new
      // picture but no new frame, so it just closes it. Two paired fields thus count as 1, and so
      // does a frame picture.
      if (sh->field_pic_flag && m_abOpenField[d] && !newFrame) {
        m_abOpenField[d] = false;
      } else {
        layer.frames[t]++;
        m_abOpenField[d] = sh->field_pic_flag;
      }
    }
    // Takes the header away, so sh must not be used after this.
    m_apcPrevious[d] = std::move(sh);
  }
  return ErrOk;
}

// Marks the unit if it carries a scalable message and turns the first scalability message of the
// stream into text for printList().
Result StreamExtractor::xAnalyseSei(UnitInfo& unit) {
  SeiMessageList messages;
  const Result r = readSeiMessages(m_pcHeaderReader.get(), messages);
  RV_CHECK_CAUSE(r == ErrOk, r, &m_cErrorContext, "invalid SEI message");
  for (const std::unique_ptr<SeiMessage>& m : messages) {
    // One such message marks the whole unit, since units are kept or dropped as a whole.
    if (isScalableSei(m->payloadType()))
      unit.scalableOnly = true;
    // Once lines exist, later scalability messages are skipped, so a repeated message is not
    // listed again.
    if (m->payloadType() != SeiMessage::kScalable || !m_cSeiLines.empty())
      continue;
    const ScalableSEI& sei = static_cast<const ScalableSEI&>(*m);
    // The count comes from the stream; the limit keeps the index into layers below kMaxLayers.
    const uint32_t count = std::min(sei.num_layers_minus1 + 1, ScalableSEI::kMaxLayers);
    m_cSeiLines.push_back("scalability information (SEI): " + std::to_string(count) + " layers");
    for (uint32_t i = 0; i < count; i++) {
      const ScalableSEI::Layer& l = sei.layers[i];
      std::string line = "  layer_id " + std::to_string(l.layer_id) + ":";
      std::string sep = " ";
      // Puts a space before the first part and a comma before later ones. A separator that is
      // still a space afterwards shows that no part was added.
      auto add = [&](const std::string& part) {
        line += sep + part;
        sep = ", ";
      };
      if (l.decoding_dependency_info_present_flag)
        add("dependency_id " + std::to_string(l.dependency_level) + ", temporal_level " +
            std::to_string(l.temporal_level) + ", quality_level " + std::to_string(l.quality_level));
      if (l.fgs_layer_flag)
        add("quality refinement");
      // The syntax stores the size in macroblocks minus one: 21 and 17 give 352x288.
      if (l.frm_size_info_present_flag)
        add(std::to_string(16 * (l.frm_width_in_mbs_minus1 + 1)) + "x" +
            std::to_string(16 * (l.frm_height_in_mbs_minus1 + 1)));
      if (l.profile_level_info_present_flag)
        add("profile_idc " + std::to_string(l.layer_profile_idc) + ", level_idc " +
            std::to_string(l.layer_level_idc));
      if (l.bitrate_info_present_flag)
        add("avg_bitrate " + std::to_string(l.avg_bitrate) + ", max_bitrate " + std::to_string(l.max_bitrate));
      if (l.frm_rate_info_present_flag)
        add("avg_frm_rate " + std::to_string(l.avg_frm_rate));
      if (sep == " ")
        add("no further information");
      m_cSeiLines.push_back(line);
    }
  }
  return ErrOk;
}

// A value of -1 asks for the highest one present. The layer is settled first because the other two
// defaults depend on it. p may have been changed even when the result is false.
bool StreamExtractor::resolve(OperationPoint& p) const {
  if (p.layer == -1)
    p.layer = topLayer();
  if (p.layer < 0 || p.layer >= kLayers || !m_acLayer[p.layer].present)
    return false;
  const LayerInfo& l = m_acLayer[p.layer];
  if (p.temporal == -1)
    p.temporal = l.maxTemporal();
  if (p.quality == -1)
    p.quality = l.maxQuality();
  // Levels are limits, not exact matches: with temporal levels 0 and 2 in the stream, 1 is
  // accepted and selects level 0.
  return p.temporal >= 0 && p.temporal <= l.maxTemporal() && p.quality >= 0 && p.quality <= l.maxQuality();
}

std::vector<bool> StreamExtractor::select(const OperationPoint& p, bool* plain) const {
  // The chosen layer with its quality limit, and below it every layer some needed layer names
  // as its base, up to the highest quality level it is used at.
  bool needed[kLayers] = {};
  int32_t quality[kLayers] = {};
  if (p.layer >= 0 && p.layer < kLayers) {
    needed[p.layer] = true;
    quality[p.layer] = p.quality;
  }
  // Goes from the top down. Bases lie below the layer that names them, so a layer's own quality
  // limit is final by the time its bases are visited. If layer 2 uses layer 1 and layer 1 uses
  // layer 0, all three are needed.
  for (int32_t d = kLayers - 1; d >= 0; d--) {
    if (!needed[d])
      continue;
    for (int32_t b = 0; b < d; b++) {
      if (m_acLayer[d].baseMask & (1u << b)) {
        // A base shared by two needed layers has to satisfy the more demanding one: uses at
        // quality 0 and 2 give 2.
        quality[b] = needed[b] ? std::max<int32_t>(quality[b], static_cast<int32_t>(m_acLayer[d].baseQuality[b]))
                               : static_cast<int32_t>(m_acLayer[d].baseQuality[b]);
        needed[b] = true;
      }
    }
  }
  // Slices are settled in a first pass because the choice for the other units depends on whether a
  // scalable slice was kept anywhere, even later in the stream.
  std::vector<bool> keep(m_cUnits.size(), false);
  bool scalableSliceKept = false;
  for (size_t i = 0; i < m_cUnits.size(); i++) {
    const UnitInfo& u = m_cUnits[i];
    if (!u.slice)
      continue;
    // All three limits must hold. The temporal limit is the same for the chosen layer and its
    // bases, the quality limit differs from layer to layer.
    keep[i] = needed[u.dependencyId] && u.temporalLevel <= p.temporal && u.qualityLevel <= quality[u.dependencyId];
    scalableSliceKept = scalableSliceKept || (keep[i] && (u.type == 20 || u.type == 21));
  }
  // Without scalable slices the result is plain H.264: the scalable parameter sets and SEI go.
  for (size_t i = 0; i < m_cUnits.size(); i++) {
    const UnitInfo& u = m_cUnits[i];
    if (!u.slice)
      keep[i] = scalableSliceKept || !u.scalableOnly;
  }
  if (plain)
    *plain = !scalableSliceKept;
  return keep;
}

// Counts start codes as well, so the sum equals the size of the file that write() produces for the
// same flags.
uint64_t StreamExtractor::streamBytes(const std::vector<bool>& keep) const {
  uint64_t bytes = 0;
  for (size_t i = 0; i < m_cUnits.size() && i < keep.size(); i++)
    if (keep[i])
      bytes += m_cUnits[i].prefix + static_cast<uint64_t>(m_cUnits[i].size);
  return bytes;
}

// Temporal levels add up: with 10, 10 and 20 frames at levels 0 to 2, a limit of 1 gives 20. The
// quality of p has no influence, as analysis counts frames on quality level 0.
uint32_t StreamExtractor::frames(const OperationPoint& p) const {
  if (p.layer < 0 || p.layer >= kLayers)
    return 0;
  uint32_t n = 0;
  for (int32_t t = 0; t <= p.temporal && t < kLevels; t++)
    n += m_acLayer[p.layer].frames[t];
  return n;
}

// Needs the input that was analysed and flags from select(). The output is emptied before the
// input is opened, so the two names must not mean the same file. A failure can leave a partial
// output file behind.
Result StreamExtractor::write(const std::string& input, const std::string& output, const std::vector<bool>& keep) {
  m_cErrorContext.clear();
  RV_CHECK_COND(keep.size() == m_cUnits.size(), ErrFailed);
  LowLevelFile out;
  RV_CHECK_CAUSE(out.open(output, LowLevelFile::WriteTruncate, 0666) == ErrOk, ErrFailed, &m_cErrorContext,
                 "cannot create the output file %s", output.c_str());
  std::unique_ptr<ByteStreamReader> reader;
  RV_CHECK(ByteStreamReader::create(reader));
  RV_CHECK_CAUSE(reader->open(input) == ErrOk, ErrFailed, &m_cErrorContext, "the input file cannot be read");
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < m_cUnits.size(); i++) {
    std::unique_ptr<NalUnitBuffer> buffer;
    bool endOfStream = false;
    const UnitInfo& u = m_cUnits[i];
    // Dropped units are read and compared too, which keeps the reader in step with the index. The
    // comparison covers the size of a unit, not its bytes.
    RV_CHECK_CAUSE(reader->readNextNalUnit(buffer, endOfStream) == ErrOk && !endOfStream && buffer->size() == u.size,
                   ErrFailed, &m_cErrorContext, "the input file changed while it was read");
    if (!keep[i])
      continue;
    // The start code as it was: leading zero bytes, then the one.
    bytes.assign(u.prefix, 0);
    // The prefix is at least 2, as analyse() checked, so a last byte exists. A prefix of 4 becomes
    // 00 00 00 01.
    bytes.back() = 1;
    bytes.insert(bytes.end(), buffer->data(), buffer->data() + buffer->size());
    RV_CHECK_CAUSE(out.write(bytes.data(), static_cast<uint32_t>(bytes.size())) == ErrOk, ErrFailed,
                   &m_cErrorContext, "writing the output file %s failed", output.c_str());
  }
  // Closed by hand because the destructor would lose an error that shows up only at this point.
  RV_CHECK_CAUSE(out.close() == ErrOk, ErrFailed, &m_cErrorContext, "writing the output file %s failed",
                 output.c_str());
  return ErrOk;
}

// Prints the combinations whose temporal and quality level both occur in the layer. Each line runs
// select() over the whole unit list to get its size.
void StreamExtractor::printOperationPoints(std::FILE* f) const {
  for (int32_t d = 0; d < kLayers; d++) {
    const LayerInfo& l = m_acLayer[d];
    if (!l.present)
      continue;
    for (int32_t t = 0; t < kLevels; t++) {
      if (!(l.temporalMask & (1u << t)))
        continue;
      for (int32_t q = 0; q < 4; q++) {
        if (!(l.qualityMask & (1u << q)))
          continue;
        const OperationPoint p{d, t, q};
        std::fprintf(f, "  --layer %d --temporal %d --quality %d: %ux%u, %u frames, %" PRIu64 " bytes\n", d, t, q,
                     16 * l.widthInMbs, 16 * l.heightInMbs, frames(p), streamBytes(select(p)));
      }
    }
  }
}

void StreamExtractor::printList(std::FILE* f) const {
  for (int32_t d = 0; d < kLayers; d++) {
    const LayerInfo& l = m_acLayer[d];
    if (!l.present)
      continue;
    std::string base;
    // Bases are looked for below the layer itself, the same range select() follows.
    for (int32_t b = 0; b < d; b++)
      if (l.baseMask & (1u << b))
        base += ", base layer " + std::to_string(b) + " quality " + std::to_string(l.baseQuality[b]);
    // Used for the frame count alone, which ignores quality, so 0 will do.
    const OperationPoint all{d, l.maxTemporal(), 0};
    std::fprintf(f, "layer %d: %s%s, %ux%u, temporal levels %s, quality levels %s, %u frames, %" PRIu64
                    " bytes of slices\n",
                 d, l.avc ? "AVC" : "scalable", base.c_str(), 16 * l.widthInMbs, 16 * l.heightInMbs,
                 levels(l.temporalMask).c_str(), levels(l.qualityMask).c_str(), frames(all), l.sliceBytes);
  }
  std::fprintf(f, "operation points (frames of the top layer, bytes of the extracted stream):\n");
  // The table uses the option spelling a user would pass, and the lines gathered from the SEI
  // message follow it if there were any.
  printOperationPoints(f);
  for (const std::string& line : m_cSeiLines)
    std::fprintf(f, "%s\n", line.c_str());
}

}  // namespace h264
