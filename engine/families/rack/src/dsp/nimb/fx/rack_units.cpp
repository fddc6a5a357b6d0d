/*
 * Fills the array of owning pointers a rack is built from, and ties the rack's slot table to the
 * synthesizer's rows at compile time.
 */
#include "dsp/nimb/fx/rack_units.h"

#include "dsp/nimb/fx/comp.h"
#include "dsp/nimb/fx/delay.h"
#include "dsp/nimb/fx/dist.h"
#include "dsp/nimb/fx/eq3.h"
#include "dsp/nimb/fx/hall.h"
#include "dsp/nimb/fx/modulation.h"
#include "dsp/nimb/fx/resonator.h"
#include "dsp/nimb/fx/rhythm.h"
#include "dsp/nimb/fx/shifter.h"
#include "dsp/nimb/fx/shimmer.h"
#include "dsp/nimb/params.h"

namespace dsp::nimb::fx {

// A row added to one table alone would shift the later slots' switches, positions and slices onto
// the wrong values.
static_assert(kSlotStart == kUnitStart, "the rack's slots follow the synthesizer's row layout");

// The index decides which slice a unit is given, so units cannot trade places here alone. Both
// arguments must be non-null, since the rack calls its units unchecked.
Units rack_units(std::unique_ptr<Unit> filter, std::unique_ptr<Unit> wah) {
    Units u;
    u[0] = std::make_unique<Dist>();
    u[kFilterSlot] = std::move(filter);
    u[2] = std::make_unique<ModDelay>(2);
    u[3] = std::make_unique<Phaser>();
    u[4] = std::make_unique<ModDelay>(1);
    u[5] = std::make_unique<Eq3>();
    u[6] = std::make_unique<Comp>();
    u[7] = std::make_unique<Delay>();
    u[8] = std::make_unique<Hall>();
    u[9] = std::make_unique<Shimmer>();
    u[10] = std::make_unique<Dimension>();
    u[11] = std::make_unique<Shifter>();
    u[12] = std::make_unique<Resonator>();
    u[13] = std::make_unique<Gate>();
    u[14] = std::make_unique<Tape>();
    u[kWahSlot] = std::move(wah);
    u[16] = std::make_unique<Pump>();
    return u;
}

}  // namespace dsp::nimb::fx
