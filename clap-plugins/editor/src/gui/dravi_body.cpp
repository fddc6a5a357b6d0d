/*
 * Supplies the two closures the editor holds for this panel: one draws it, the other reduces the
 * tap data it shows to a single hash, so that an equal hash lets the editor skip a pass.
 */
#include "gui/dravi_body.h"

#include <vector>

#include "panels/dravi/panel.h"

namespace gui {

std::function<void(PlugHost& host, const panels::host::Rect& area)> dravi_body(
    std::shared_ptr<panels::dravi::DraviUi> ui) {
    return [ui](PlugHost& host, const panels::host::Rect& area) { panels::dravi::panel(host, area, *ui); };
}

PanelWatch dravi_watch() {
    // Shared by all copies of the closure and kept between calls, so the hash needs no new vector
    // each frame.
    auto scratch = std::make_shared<std::vector<float>>();
    return [scratch](dsp::tap::FxTap* tap) {
        namespace pd = panels::dravi;
        if (!tap) return std::uint64_t(0);
        std::uint64_t h = 0;
        if (tap->ring_count() > 1) {
            // The frames the panel reads: the newest of the voice's bands, the newest 21 of the carrier's.
            pd::frames(tap->ring(0), 1, *scratch);
            h = watch_floats(h, *scratch);
            pd::frames(tap->ring(1), 21, *scratch);
            h = watch_floats(h, *scratch);
        }
        for (std::size_t s : {pd::kSlotBands, pd::kSlotSung, pd::kSlotPlayed, pd::kSlotClasses, pd::kSlotConsonant, pd::kSlotGate})
            h = watch_meters(h, *tap, s, 1);
        return h;
    };
}

}  // namespace gui
