#pragma once
// Drives the macroblock parser over every slice of a plain H.264 Annex B file: NAL units,
// parameter sets, slice headers, then each macroblock through the CAVLC or CABAC reader.
#include <string>
#include <vector>

namespace rvtest {

enum class SliceEntropy { Cavlc, Cabac };

struct SliceParseStats {
  int slices = 0;
  int macroblocks = 0;
};

// Parses every slice of the stream at path. Every slice must use the given entropy coder and
// end exactly where its payload ends (CAVLC: only the stop bit left; CABAC: end_of_slice_flag in
// the last byte of the payload and no deferred engine error). Returns "" on success, otherwise
// what failed and where; stats count what was parsed up to then.
std::string parseEveryMacroblock(const std::string& path, SliceEntropy entropy, SliceParseStats& stats);

// Parses every slice of a scalable stream of frame pictures, one slice per picture and layer:
// AVC slices as above, NAL unit types 20 and 21 through parseEnhancementMb with the records of
// the named base layer's picture of the same access unit, mapped onto the layer's grid and window
// by the decoder's mapping, as base macroblocks (their coded block pattern as the
// residual-prediction context). Every slice
// must end exactly where its payload ends. Returns "" or what failed and where.
std::string parseEveryScalableMacroblock(const std::string& path, SliceParseStats& stats);

// Names of the streams listed in dataDir/vectors/index.tsv, in their order; with an entropy
// ("CAVLC" or "CABAC") only those whose entropy column names it.
std::vector<std::string> vectorNames(const std::string& dataDir, const std::string& entropy = "");

// dataDir/vectors/NAME.264 for each vectorNames(dataDir, entropy), followed by
// dataDir/conformance/NAME.264 for each extra name.
std::vector<std::string> vectorStreams(const std::string& dataDir, const std::string& entropy,
                                       const std::vector<std::string>& conformanceNames);

}  // namespace rvtest
