// The vocal slice panel as the editor's panel body: its UI state lives as long as the body, the model comes from
// the panel host's cache, and the files a drag holds over the view light the waveform box. Depends on the
// editor's panel host and the panel.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/host_state.h"
#include "gui/panel_watch.h"
#include "gui/plug_host.h"
#include "panels/host/link.h"
#include "panels/pruv/ui_state.h"

namespace gui {

// [main thread] The body that draws the vocal slice panel each frame; `hovered` holds the paths a drag is
// holding over the view (empty when none).
std::function<void(PlugHost& host, const panels::host::Rect& area)> pruv_body(
    HostState& state, const std::vector<std::string>& hovered,
    std::shared_ptr<panels::pruv::PruvUi> ui = std::make_shared<panels::pruv::PruvUi>());
// [main thread] What that panel reads off the main thread: the selected cut, the playhead and the cuts' levels
// in the tap.
PanelWatch pruv_watch();

}  // namespace gui
