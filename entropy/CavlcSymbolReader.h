#pragma once
#include <cstdint>
#include <memory>

#include "common/Result.h"
#include "entropy/BitReader.h"
#include "entropy/HeaderSyntaxReader.h"

namespace h264 {

// Variable-length reader of the decoder. It reads the header syntax (parameter
// sets, slice headers, SEI) through HeaderSyntaxReader and, as macroblock symbol
// reader, the CAVLC slice data; both halves share the decoder's one BitReader.
class CavlcSymbolReader : public HeaderSyntaxReader {
 public:
  static Result create(std::unique_ptr<CavlcSymbolReader>& reader);
  ~CavlcSymbolReader() override = default;

  Result attach(BitReader* bitReader);
  Result detach();
  BitReader* getBitReader() const { return m_pcBitReader; }

  // HeaderSyntaxReader
  Result readSvlc(int32_t& value, const char* label) override;
  Result readUvlc(uint32_t& value, const char* label) override;
  Result readCode(uint32_t& value, uint32_t bits, const char* label) override;
  Result readFlag(bool& value, const char* label) override;
  Result readTrailingBits() override;
  bool moreRbspData() override;

 protected:
  BitReader* m_pcBitReader = nullptr;
};

}  // namespace h264
