// Editor glue: installs the editor's hooks into the runtime when the bundle is loaded, so the plug-ins with a
// panel answer "clap.gui".
#include "gui/install.h"

namespace {
const bool installed = (gui::install(), true);
}
