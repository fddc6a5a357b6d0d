// The vocoder's panel as the editor's panel body: its UI state lives as long as the body; the plug-in editor
// gives it no session. Depends on the editor's panel host and the panel.
#pragma once

#include <functional>
#include <memory>

#include "gui/panel_watch.h"
#include "gui/plug_host.h"
#include "panels/dravi/ui_state.h"
#include "panels/host/link.h"

namespace gui {

// [main thread] The body that draws the vocoder panel each frame.
std::function<void(PlugHost& host, const panels::host::Rect& area)> dravi_body(
    std::shared_ptr<panels::dravi::DraviUi> ui = std::make_shared<panels::dravi::DraviUi>());
// [main thread] What that panel reads off the main thread: the newest band frames of both rings and its meter
// slots in the tap.
PanelWatch dravi_watch();

}  // namespace gui
