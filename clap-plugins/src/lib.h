// The runtime's C exports: plug-in selection, entry and factory lookup. The entry glue forwards to them.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// [any thread] Pins the row of a plug-in id for the life of the process (the first selection wins) and
// answers whether the pinned row is this one. Null, non-UTF-8 or unknown ids answer false.
bool korvane_clap_select(const char* id);
// [any thread] Builds the descriptor store; always true.
bool korvane_clap_init(const char* plugin_path);
// [any thread] One of the three factory records, or null.
const void* korvane_clap_get_factory(const char* factory_id);
// [main thread] Waits for the editors' worker threads; frees nothing: the stores live until the process ends.
void korvane_clap_deinit(void);

#ifdef __cplusplus
}
#endif
