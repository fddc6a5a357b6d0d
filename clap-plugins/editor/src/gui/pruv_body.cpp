/*
 * Wraps the vocal slice panel in a closure that draws it from the cached model, and supplies the
 * watch that hashes the tap values it shows.
 */
#include "gui/pruv_body.h"

#include "panels/pruv/panel.h"

namespace gui {

std::function<void(PlugHost& host, const panels::host::Rect& area)> pruv_body(
    HostState& state, const std::vector<std::string>& hovered, std::shared_ptr<panels::pruv::PruvUi> ui) {
    // Shares ownership of ui but refers to state and hovered, so both must outlive the body.
    return [ui, &state, &hovered](PlugHost& host, const panels::host::Rect& area) {
        if (!state.model) host.refresh();
        panels::pruv::panel(host, *ui, area, "plugin", state.model->second, false, !hovered.empty());
    };
}

PanelWatch pruv_watch() {
    return [](dsp::tap::FxTap* tap) {
        namespace pp = panels::pruv;
        if (!tap) return std::uint64_t(0);
        std::uint64_t h = watch_meters(0, *tap, pp::kSlotSelected, 1);
        h = watch_meters(h, *tap, pp::kSlotPlayhead, 1);
        return watch_meters(h, *tap, pp::kSlotLevels, pp::kLevelSlots);
    };
}

}  // namespace gui
