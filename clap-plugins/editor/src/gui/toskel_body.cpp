#include "gui/toskel_body.h"

#include <memory>

#include "panels/toskel/panel.h"

namespace gui {

std::function<void(PlugHost& host, const panels::host::Rect& area)> toskel_body(
    HostState& state, std::shared_ptr<panels::toskel::ToskelUi> ui) {
    return [ui, &state](PlugHost& host, const panels::host::Rect& area) {
        if (!state.model) host.refresh();
        const auto& [edit_count, model] = *state.model;
        // The plug-in editor paints every part itself: its painter never draws one.
        const auto painter = [](PlugHost&, panels::toskel::Part, const panels::toskel::Rect&,
                                panels::toskel::ToskelUi&) { return false; };
        panels::toskel::panel(host, area, "plugin", model, *ui, edit_count, painter);
    };
}

}  // namespace gui
