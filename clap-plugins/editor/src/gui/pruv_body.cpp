#include "gui/pruv_body.h"

#include "panels/pruv/panel.h"

namespace gui {

std::function<void(PlugHost& host, const panels::host::Rect& area)> pruv_body(
    HostState& state, const std::vector<std::string>& hovered, std::shared_ptr<panels::pruv::PruvUi> ui) {
    return [ui, &state, &hovered](PlugHost& host, const panels::host::Rect& area) {
        if (!state.model) host.refresh();
        panels::pruv::panel(host, *ui, area, "plugin", state.model->second, false, !hovered.empty());
    };
}

}  // namespace gui
