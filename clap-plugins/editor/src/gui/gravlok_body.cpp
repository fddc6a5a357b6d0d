#include "gui/gravlok_body.h"

#include <array>
#include <memory>

#include "panels/gravlok/panel.h"

namespace gui {

std::function<void(PlugHost& host, const panels::host::Rect& area)> gravlok_body(
    HostState& state, std::shared_ptr<panels::gravlok::GravlokUi> ui) {
    auto meters = std::make_shared<std::array<float, 2>>();
    return [ui, meters, &state](PlugHost& host, const panels::host::Rect& area) {
        if (!state.model) host.refresh();
        panels::gravlok::panel(host, area, "plugin", state.model->second, *meters, *ui);
    };
}

}  // namespace gui
