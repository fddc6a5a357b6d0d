/*
 * Keeps the process-wide pointer to the editor hooks.
 */
#include "editor_slot.h"

#include <atomic>

namespace plugin {
namespace {
std::atomic<const EditorHooks*> g_hooks{nullptr};
}

// Release pairs with the acquire in editor_hooks(), so a reader sees the hooks filled in.
void install_editor(const EditorHooks* hooks) noexcept { g_hooks.store(hooks, std::memory_order_release); }

const EditorHooks* editor_hooks() noexcept { return g_hooks.load(std::memory_order_acquire); }


}  // namespace plugin
