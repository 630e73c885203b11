/*
 * Checks the CABAC arithmetic decoder mainly by round trip: a test-side encoder turns known bins
 * into bytes, the decoder reads them through a BitReader, and the results are compared bin by bin.
 * Encoder and decoder keep separate contexts that start equal and adapt in step, so both sides
 * must use the same kinds of bin and the same contexts in the same order. A round trip encodes,
 * binds the reader to the bytes, starts the engine and then decodes. Other checks cover the
 * reader's position after a terminate bin and the way truncated or malformed payloads fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "support/CabacEncoder.h"
#include "entropy/BitReader.h"
#include "entropy/CabaDecoder.h"

namespace h264 {
namespace {

using h264test::CabacEncoder;

CabacContextModel toModel(const CabacEncoder::Context& c) {
  CabacContextModel m;
  // The state index sits above the MPS bit in one byte: state 62 with MPS 1 becomes 62 * 2 + 1 =
  // 125.
  m.m_ucState = static_cast<uint8_t>((c.pStateIdx << 1) | c.valMPS);
  return m;
}

class CabaDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ErrOk, BitReader::create(m_reader));
    // The engine is attached once; bind() later points this same reader at new data, so a test can
    // decode many slices without attaching again.
    ASSERT_EQ(ErrOk, m_engine.attach(m_reader.get()));
  }
  // Binds the reader to the encoder's output, bitCount bits (default: up to the last written bit).
  void bind(const CabacEncoder& enc, uint32_t bitCount = 0) {
    // The reader is handed a raw pointer, so the bytes are kept in a member that lasts as long as
    // the fixture.
    m_data = enc.bytes();
    ASSERT_EQ(ErrOk, m_reader->init(m_data.data(), bitCount ? bitCount : enc.bitCount()));
  }
  std::unique_ptr<BitReader> m_reader;
  CabaDecoder m_engine;
  std::vector<uint8_t> m_data;
};

TEST_F(CabaDecoderTest, AttachRejectsNull) {
  CabaDecoder engine;
  EXPECT_EQ(ErrFailed, engine.attach(nullptr));
}

enum class OpKind { Decision, Bypass, Terminate };
struct Op {
  OpKind kind;
  int ctx;
  uint32_t bin;
};

struct RoundTripCase {
  uint32_t seed;
  int numOps;
  double bypassShare;
  int headerBits;  // raw bits before the slice data, followed by cabac_alignment_one_bits
};

class CabacRoundTrip : public CabaDecoderTest, public ::testing::WithParamInterface<RoundTripCase> {};

// Random bins with adapting contexts (skewed and balanced sources, some in state 0 and 62),
// bypass bins and terminate bins of 0, ended by end_of_slice_flag = 1.
TEST_P(CabacRoundTrip, DecodesWhatWasEncoded) {
  const RoundTripCase& tc = GetParam();
  std::mt19937 rng(tc.seed);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  constexpr int kNumCtx = 24;
  std::vector<CabacEncoder::Context> encCtx(kNumCtx);
  std::vector<double> prob(kNumCtx);
  for (int i = 0; i < kNumCtx; ++i) {
    // Contexts 0 and 1 start at the two ends of the adapting range. rng() % 63 gives 0 to 62 and
    // leaves out 63, the state CABAC sets aside for the terminate bin.
    encCtx[i].pStateIdx = static_cast<uint8_t>(i == 0 ? 0 : i == 1 ? 62 : rng() % 63);
    encCtx[i].valMPS = static_cast<uint8_t>(rng() & 1);
    const double extremes[] = {0.01, 0.99, 0.5, 0.1, 0.9};
    // The chance that a bin of this context is 1; the first five contexts get fixed sources so
    // that strongly skewed and even ones occur with every seed.
    prob[i] = i < 5 ? extremes[i] : uni(rng);
  }
  std::vector<CabacContextModel> decCtx(kNumCtx);
  for (int i = 0; i < kNumCtx; ++i)
    decCtx[i] = toModel(encCtx[i]);

  CabacEncoder enc;
  enc.putBits(0x5A5, tc.headerBits);
  if (enc.bitCount() & 7) {
    enc.putBits(1, 1);
    enc.alignWith(0);  // cabac_alignment_one_bit would be 1; the decoder ignores the value
  }
  enc.start();
  std::vector<Op> ops;
  for (int i = 0; i < tc.numOps; ++i) {
    Op op{OpKind::Decision, 0, 0};
    const double r = uni(rng);
    // One draw picks the kind: with a bypass share of 0.3, r below 0.3 gives a bypass bin, r from
    // 0.3 to just under 0.31 a terminate bin, and the rest decisions.
    if (r < tc.bypassShare) {
      op.kind = OpKind::Bypass;
      op.bin = rng() & 1;
      enc.encodeBypass(op.bin);
    } else if (r < tc.bypassShare + 0.01) {
      op.kind = OpKind::Terminate;
      // The op keeps its initial bin 0. A 1 would end the arithmetic code with ops still to come.
      enc.encodeTerminate(0);
    } else {
      op.ctx = static_cast<int>(rng() % kNumCtx);
      op.bin = uni(rng) < prob[op.ctx];
      enc.encodeDecision(encCtx[op.ctx], op.bin);
    }
    ops.push_back(op);
  }
  enc.encodeTerminate(1);
  // Taken before the padding, so that the length given to the reader ends at the last bit of the
  // code and the zero fill does not count as payload.
  const uint32_t stopBit = enc.bitCount();
  enc.alignWith(0);
  bind(enc, stopBit);
  if (tc.headerBits) {
    uint32_t header = 0;
    ASSERT_EQ(ErrOk, m_reader->readBits(header, tc.headerBits));
    // Only the low headerBits bits of the constant are expected back: 3 bits of 0x5A5 are 101,
    // which is 5.
    EXPECT_EQ(0x5A5u & ((1u << tc.headerBits) - 1), header);
  }

  // The test does no alignment itself. After a 3-bit header the reader stands inside a byte, and
  // start() has to move on to the byte boundary where the arithmetic code begins.
  ASSERT_EQ(ErrOk, m_engine.start());
  for (size_t i = 0; i < ops.size(); ++i) {
    // 99 is no possible bin, so a call that reports success without setting the bin fails the
    // comparison.
    uint32_t bin = 99;
    switch (ops[i].kind) {
      case OpKind::Decision:
        ASSERT_EQ(ErrOk, m_engine.decodeDecision(bin, decCtx[ops[i].ctx]));
        break;
      case OpKind::Bypass:
        ASSERT_EQ(ErrOk, m_engine.decodeBypass(bin));
        break;
      case OpKind::Terminate:
        ASSERT_EQ(ErrOk, m_engine.decodeTerminate(bin));
        break;
    }
    ASSERT_EQ(ops[i].bin, bin) << "op " << i;
  }
  uint32_t last = 0;
  ASSERT_EQ(ErrOk, m_engine.decodeTerminate(last));
  EXPECT_EQ(1u, last);
  EXPECT_EQ(0u, m_reader->bitsLeft());  // read up to the stop bit's byte, nothing beyond
  // Equal final states show that adaptation matched as well, including a last update that no later
  // bin would reveal.
  for (int i = 0; i < kNumCtx; ++i)
    EXPECT_EQ(toModel(encCtx[i]).m_ucState, decCtx[i].m_ucState) << "context " << i;
}

// Header lengths cover none, a whole byte and partial bytes. The case with 0 ops decodes nothing
// but the closing terminate bin.
INSTANTIATE_TEST_SUITE_P(Cases, CabacRoundTrip,
                         ::testing::Values(RoundTripCase{1, 20000, 0.0, 0}, RoundTripCase{2, 20000, 0.3, 3},
                                           RoundTripCase{3, 5000, 0.9, 13}, RoundTripCase{4, 1, 0.0, 7},
                                           RoundTripCase{5, 0, 0.0, 8}, RoundTripCase{6, 50000, 0.05, 1}));

// The bin 1 against MPS 0 is the less probable symbol. In state 0 that swaps the MPS and leaves
// the state index at 0, on both sides.
TEST_F(CabaDecoderTest, LpsInStateZeroFlipsMps) {
  CabacEncoder enc;
  CabacEncoder::Context c;  // state 0, MPS 0
  enc.start();
  enc.encodeDecision(c, 1);
  enc.encodeTerminate(1);
  EXPECT_EQ(1, c.valMPS);
  bind(enc);
  CabacContextModel m;
  m.m_ucState = 0;
  ASSERT_EQ(ErrOk, m_engine.start());
  uint32_t bin = 0;
  ASSERT_EQ(ErrOk, m_engine.decodeDecision(bin, m));
  EXPECT_EQ(1u, bin);
  EXPECT_EQ(0u, m.stateIdx());
  EXPECT_EQ(1u, m.mps());
}

// mb_type I_PCM: terminate bin 1, pcm_alignment_zero_bits, 384 samples, engine restarted.
TEST_F(CabaDecoderTest, PcmSamplesFollowTerminateAndEngineRestarts) {
  std::mt19937 rng(7);
  CabacEncoder enc;
  std::vector<CabacEncoder::Context> ec(4);
  std::vector<uint32_t> before, after;
  // One 4:2:0 macroblock of 8-bit samples: 256 luma and 2 * 64 chroma.
  std::vector<uint8_t> samples(384);
  for (uint8_t& s : samples)
    s = static_cast<uint8_t>(rng());
  enc.start();
  for (int i = 0; i < 300; ++i) {
    before.push_back(rng() % 3 == 0);
    enc.encodeDecision(ec[i & 3], before.back());
  }
  enc.encodeTerminate(1);
  enc.alignWith(0);
  for (uint8_t s : samples)
    enc.putBits(s, 8);
  enc.start();
  for (int i = 0; i < 300; ++i) {
    after.push_back(rng() & 1);
    enc.encodeBypass(after.back());
  }
  enc.encodeTerminate(1);
  bind(enc);

  std::vector<CabacContextModel> dc(4);
  ASSERT_EQ(ErrOk, m_engine.start());
  uint32_t bin = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    ASSERT_EQ(ErrOk, m_engine.decodeDecision(bin, dc[i & 3]));
    ASSERT_EQ(before[i], bin);
  }
  ASSERT_EQ(ErrOk, m_engine.decodeTerminate(bin));
  ASSERT_EQ(1u, bin);
  // readBytes takes over directly after this call, so finish() must leave the reader on the first
  // sample byte, whatever the engine had read ahead.
  ASSERT_EQ(ErrOk, m_engine.finish());
  std::vector<uint8_t> got(384);
  ASSERT_EQ(ErrOk, m_reader->readBytes(got.data(), 384));
  EXPECT_EQ(samples, got);
  // The second arithmetic code begins right after the samples and needs a new offset; the engine's
  // earlier range and offset do not carry over.
  ASSERT_EQ(ErrOk, m_engine.start());
  for (size_t i = 0; i < after.size(); ++i) {
    ASSERT_EQ(ErrOk, m_engine.decodeBypass(bin));
    ASSERT_EQ(after[i], bin);
  }
  ASSERT_EQ(ErrOk, m_engine.decodeTerminate(bin));
  EXPECT_EQ(1u, bin);
}

// Many slices with I_PCM macroblocks at random points: every terminate bin of 1 must leave
// the bit reader exactly at the byte after the arithmetic code, and the last one must need
// nothing beyond the stop bit's byte. Longer runs of bins end with several payload bytes
// already taken into the engine's register.
struct PcmSliceCase {
  uint32_t seed;
  // Exclusive bound: a segment gets 0 to maxBinsPerSegment - 1 bins, so a terminate bin may follow
  // the start at once.
  int maxBinsPerSegment;
};

class CabacPcmSlices : public CabaDecoderTest, public ::testing::WithParamInterface<PcmSliceCase> {};

TEST_P(CabacPcmSlices, EndExactly) {
  std::mt19937 rng(GetParam().seed);
  for (int slice = 0; slice < 300; ++slice) {
    CabacEncoder enc;
    std::vector<CabacEncoder::Context> ec(6);
    for (auto& c : ec) {
      c.pStateIdx = static_cast<uint8_t>(rng() % 63);
      c.valMPS = static_cast<uint8_t>(rng() & 1);
    }
    std::vector<CabacContextModel> dc(6);
    for (size_t i = 0; i < 6; ++i)
      dc[i] = toModel(ec[i]);
    struct Seg {
      std::vector<std::pair<int, uint32_t>> bins;  // context (-1: bypass), bin
      uint8_t pcm[3];
    };
    const int numSegs = 1 + static_cast<int>(rng() % 3);
    std::vector<Seg> segs(numSegs);
    enc.start();
    for (int s = 0; s < numSegs; ++s) {
      const int n = static_cast<int>(rng() % static_cast<uint32_t>(GetParam().maxBinsPerSegment));
      for (int i = 0; i < n; ++i) {
        // Gives -1 to 5: about one bin in seven is bypass, the others use one of the six contexts.
        const int ctx = static_cast<int>(rng() % 7) - 1;
        const uint32_t bin = rng() % 4 == 0;
        segs[s].bins.push_back({ctx, bin});
        if (ctx < 0)
          enc.encodeBypass(bin);
        else
          enc.encodeDecision(ec[ctx], bin);
      }
      enc.encodeTerminate(1);
      // PCM bytes stand between segments only; the last terminate bin ends the slice, so one
      // segment means no PCM at all.
      if (s + 1 < numSegs) {
        enc.alignWith(0);
        for (uint8_t& b : segs[s].pcm) {
          b = static_cast<uint8_t>(rng());
          enc.putBits(b, 8);
        }
        enc.start();
      }
    }
    bind(enc);
    // The bin decoding calls in this block drop their status. Running out of data shows up as a
    // thrown ReadStop, which the macro reports with the slice number.
    ASSERT_NO_THROW({
      ASSERT_EQ(ErrOk, m_engine.start());
      for (int s = 0; s < numSegs; ++s) {
        uint32_t bin = 0;
        for (auto& b : segs[s].bins) {
          if (b.first < 0)
            m_engine.decodeBypass(bin);
          else
            m_engine.decodeDecision(bin, dc[b.first]);
          ASSERT_EQ(b.second, bin) << "slice " << slice;
        }
        // No finish() follows here: the terminate bin of 1 alone has to put the reader on the PCM
        // bytes that readBytes takes next.
        m_engine.decodeTerminate(bin);
        ASSERT_EQ(1u, bin) << "slice " << slice;
        if (s + 1 < numSegs) {
          uint8_t got[3] = {};
          ASSERT_EQ(ErrOk, m_reader->readBytes(got, 3)) << "slice " << slice;
          ASSERT_EQ(0, memcmp(got, segs[s].pcm, 3)) << "slice " << slice;
          // Only the engine restarts. The contexts in dc carry on from the previous segment, as
          // those in ec did while encoding; resetting them would make the two sides drift apart.
          m_engine.start();
        }
      }
    }) << "slice " << slice;
    EXPECT_EQ(0u, m_reader->bitsLeft());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CabacPcmSlices, ::testing::Values(PcmSliceCase{23, 40}, PcmSliceCase{29, 600}));

// A payload cut short: decoding stops with ReadStop once the bytes run out, not before.
TEST_F(CabaDecoderTest, TruncatedPayloadThrowsReadStop) {
  std::mt19937 rng(11);
  CabacEncoder enc;
  enc.start();
  std::vector<uint32_t> bins;
  for (int i = 0; i < 4000; ++i) {
    bins.push_back(rng() & 1);
    enc.encodeBypass(bins.back());
  }
  enc.encodeTerminate(1);
  // Makes sure the cut at 200 bytes really removes payload, otherwise no exception would be due.
  ASSERT_GT(enc.bytes().size(), 400u);
  const uint32_t keepBytes = 200;
  bind(enc, keepBytes * 8);
  ASSERT_EQ(ErrOk, m_engine.start());
  // Declared outside the macro so that the count survives the throw: 1600 visible bits less the 9
  // of the offset leave 1591 bins.
  size_t decoded = 0;
  uint32_t bin = 0;
  EXPECT_THROW(
      {
        for (; decoded < bins.size(); ++decoded) {
          m_engine.decodeBypass(bin);
          ASSERT_EQ(bins[decoded], bin);
        }
      },
      ReadStop);
  // Each bypass bin consumes one bit; the 9-bit offset was read ahead.
  EXPECT_EQ(keepBytes * 8 - 9, decoded);
  EXPECT_EQ(0u, m_reader->bitsLeft());
}

TEST_F(CabaDecoderTest, StartOnTooShortPayloadThrowsReadStop) {
  const uint8_t one[1] = {0x80};
  // A single bit is visible, fewer than the 9 that the offset takes, so the failure comes from
  // start() itself.
  ASSERT_EQ(ErrOk, m_reader->init(one, 1));
  EXPECT_THROW(m_engine.start(), ReadStop);
}

// Test-side binarisations, written from the H.264 definitions (9.3.2.2, 9.3.2.3).
void encodeExpGolomb(CabacEncoder& enc, uint32_t v, uint32_t k) {
  // Each 1 takes 2^k off v and raises k; a 0 ends the prefix and the rest follows in k bits, high
  // bit first. For v = 5, k = 0: 5 - 1 = 4, 4 - 2 = 2, now k = 2, giving 1 1 0 and then 1 0.
  while (v >= (1u << k)) {
    enc.encodeBypass(1);
    v -= 1u << k;
    ++k;
  }
  enc.encodeBypass(0);
  while (k--)
    enc.encodeBypass((v >> k) & 1);
}

// UEGk prefix + suffix with the context of each prefix bin given by ctxOf(binIdx).
template <typename CtxOf>
void encodeUeg(CabacEncoder& enc, uint32_t v, uint32_t k, uint32_t uCoff, CtxOf ctxOf) {
  // The prefix is v in unary, cut off at uCoff. With uCoff 9, v = 3 gives 1 1 1 0 and no suffix; v
  // = 12 gives nine 1s without a closing 0, then the Exp-Golomb code of 3.
  const uint32_t prefix = v < uCoff ? v : uCoff;
  for (uint32_t i = 0; i < prefix; ++i)
    enc.encodeDecision(ctxOf(i), 1);
  if (prefix < uCoff)
    enc.encodeDecision(ctxOf(prefix), 0);
  else
    encodeExpGolomb(enc, v - uCoff, k);
}

TEST_F(CabaDecoderTest, MvdAndLevelBinarisations) {
  // The values crowd around the two cut-offs, 9 and 14, where the suffix first appears, and reach
  // up to 70000 for long suffixes.
  const uint32_t values[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 12, 13, 14, 15, 16, 17, 30, 100, 1000, 8191, 70000};
  CabacEncoder enc;
  std::vector<CabacEncoder::Context> mvdCtx(7), levCtx(2);
  enc.start();
  for (uint32_t v : values) {
    // mvd: UEG3, uCoff 9; bin 0 ctxIdxInc 0, bins 1..4+ ctxIdxInc 3, 4, 5, 6, 6, ...
    encodeUeg(enc, v, 3, 9, [&](uint32_t b) -> CabacEncoder::Context& {
      return mvdCtx[b == 0 ? 0 : b < 4 ? b + 2 : 6];
    });
    // coeff_abs_level_minus1: UEG0, uCoff 14; bin 0 one model, others another.
    encodeUeg(enc, v, 0, 14, [&](uint32_t b) -> CabacEncoder::Context& { return levCtx[b == 0 ? 0 : 1]; });
  }
  enc.encodeTerminate(1);
  bind(enc);
  std::vector<CabacContextModel> mvd(7), lev(2);
  ASSERT_EQ(ErrOk, m_engine.start());
  for (uint32_t v : values) {
    uint32_t bin = 0, rest = 0, got = 0;
    ASSERT_EQ(ErrOk, m_engine.decodeDecision(bin, mvd[0]));
    if (bin) {
      // The first bin is decoded apart with its own model, and a 0 there already means value 0.
      // This call goes on from bin 1 with the models from mvd[3] and returns the value less one: 5
      // comes back as bin 1 and rest 4.
      ASSERT_EQ(ErrOk, m_engine.decodeMvdPrefixSuffix(rest, &mvd[3]));
      got = 1 + rest;
    }
    EXPECT_EQ(v, got) << "mvd";
    ASSERT_EQ(ErrOk, m_engine.decodeDecision(bin, lev[0]));
    got = 0;
    if (bin) {
      // The same split as for mvd, except that one model serves all the later prefix bins.
      ASSERT_EQ(ErrOk, m_engine.decodeLevelPrefixSuffix(rest, lev[1]));
      got = 1 + rest;
    }
    EXPECT_EQ(v, got) << "level";
  }
  uint32_t bin = 0;
  ASSERT_EQ(ErrOk, m_engine.decodeTerminate(bin));
  EXPECT_EQ(1u, bin);
}

// Unary with a separate model for bins 1.. (ref_idx, mb_qp_delta) and truncated unary
// (intra_chroma_pred_mode suffix) whose last bin is omitted at the maximum.
TEST_F(CabaDecoderTest, UnaryAndTruncatedUnary) {
  const uint32_t unary[] = {0, 1, 2, 7, 40};
  const uint32_t truncated[] = {0, 1, 2, 2, 1};  // maximum 2
  CabacEncoder enc;
  std::vector<CabacEncoder::Context> c(4);
  enc.start();
  for (size_t i = 0; i < 5; ++i) {
    // Writes the value as 1s and a closing 0: 2 becomes 1 1 0, the first bin with model 0 and the
    // others with model 1.
    for (uint32_t b = 0; b <= unary[i]; ++b)
      enc.encodeDecision(c[b == 0 ? 0 : 1], b < unary[i]);
    for (uint32_t b = 0; b < truncated[i]; ++b)
      enc.encodeDecision(c[b == 0 ? 2 : 3], 1);
    // Below the maximum a 0 closes the code: 1 becomes 1 0, while 2 is just 1 1. The decoder must
    // stop by itself there, or it would take the marker bin for part of the value.
    if (truncated[i] < 2)
      enc.encodeDecision(c[truncated[i] == 0 ? 2 : 3], 0);
    enc.encodeBypass(i & 1);  // marker: misaligned decoding shows up here
  }
  enc.encodeTerminate(1);
  bind(enc);
  std::vector<CabacContextModel> m(4);
  ASSERT_EQ(ErrOk, m_engine.start());
  for (size_t i = 0; i < 5; ++i) {
    uint32_t v = 0, bin = 0;
    ASSERT_EQ(ErrOk, m_engine.decodeUnary(v, &m[0], 1));
    EXPECT_EQ(unary[i], v);
    ASSERT_EQ(ErrOk, m_engine.decodeUnaryMax(v, &m[2], 1, 2));
    EXPECT_EQ(truncated[i], v);
    ASSERT_EQ(ErrOk, m_engine.decodeBypass(bin));
    EXPECT_EQ(i & 1, bin);
  }
}

TEST_F(CabaDecoderTest, OverlongExpGolombPrefixFails) {
  CabacEncoder enc;
  enc.start();
  // Forty 1s would raise k from 0 to 40, past the width of a 32-bit value. The data itself is
  // complete, so the failure comes back as a status and not as ReadStop.
  for (int i = 0; i < 40; ++i)
    enc.encodeBypass(1);
  enc.encodeTerminate(1);
  bind(enc);
  ASSERT_EQ(ErrOk, m_engine.start());
  uint32_t v = 0;
  EXPECT_EQ(ErrFailed, m_engine.decodeExpGolombBypass(v, 0));
}

}  // namespace
}  // namespace h264
