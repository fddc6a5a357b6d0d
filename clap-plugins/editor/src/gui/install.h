// Installs the editor into the runtime: the extension records of the plug-ins with a panel and the wait for
// request workers at the library's deinit. Depends on the runtime's editor hooks.
#pragma once

namespace gui {

// [main thread] Idempotent.
void install();

}  // namespace gui
