/* Entry glue: pins one plug-in id, then forwards to the runtime's entry functions. Built with
 * KORVANE_PINNED_ID set to the id to pin; an empty id builds a bundle that lists every plug-in. */
#include <stddef.h>

#include "clap_abi.h"
#include "lib.h"

#ifndef KORVANE_PINNED_ID
#define KORVANE_PINNED_ID "toskel"
#endif

static bool pin(void) {
    static const char pinned_id[] = KORVANE_PINNED_ID;
    if (pinned_id[0] == '\0') return true;
    return korvane_clap_select(pinned_id);
}

static bool entry_init(const char* plugin_path) {
    if (!pin()) return false;
    return korvane_clap_init(plugin_path);
}

static const void* entry_get_factory(const char* factory_id) {
    if (!pin()) return NULL;
    return korvane_clap_get_factory(factory_id);
}

__attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry = {
    CLAP_VERSION_INIT,
    entry_init,
    korvane_clap_deinit,
    entry_get_factory,
};
