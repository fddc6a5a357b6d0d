#include "gui/dravi_body.h"

#include "panels/dravi/panel.h"

namespace gui {

std::function<void(PlugHost& host, const panels::host::Rect& area)> dravi_body(
    std::shared_ptr<panels::dravi::DraviUi> ui) {
    return [ui](PlugHost& host, const panels::host::Rect& area) { panels::dravi::panel(host, area, *ui); };
}

}  // namespace gui
