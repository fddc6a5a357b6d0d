// Built-in record of the compressor.
#include "dsp/rows/compressor_rows.h"
#include "dsp/records.h"

namespace dsp::records {
namespace {

// The parameter rows come from the rows header instead of being listed here. No snap function is
// set, unlike in the bus compressor's record.
constexpr BuiltinInfo kCompressorInfo{
    .id = "compressor",
    .name = "Compressor",
    .help =
        "Feed-forward stereo-linked compressor with soft knee and parallel mix. Takes a sidechain key from another "
        "track or bus (its Sidechain input, heard while sc_external is on); key_hpf_hz filters what the "
        "detector hears, range_db caps the gain reduction.",
    .params = rows::kCompressorParams,
    .sidechain = SidechainPort::switchable,
};

}  // namespace

// The constant has static storage, so the address builtin_info takes stays valid.
const BuiltinInfo& compressor() { return kCompressorInfo; }

}  // namespace dsp::records
