// What the runtime knows of the editor layer above it: an opaque editor object per instance, and the hooks a
// bundle installs when it links the editor. Without hooks (the runtime's own tests) no plug-in offers an
// editor. Depends on nothing.
#pragma once

#include <string_view>

namespace plugin {

class Instance;

// The editor-window object an instance holds between the editor extension's create and destroy.
class EditorObject {
public:
    virtual ~EditorObject() = default;
};

struct EditorHooks {
    // [main thread] The record of an editor extension ("clap.gui", "clap.timer-support",
    // "clap.posix-fd-support") for an instance whose plug-in has an editor, or null.
    const void* (*extension)(const Instance& instance, std::string_view id) = nullptr;
    // [main thread] Called by the entry's deinit: waits for the editor's worker threads to end, so none runs
    // into the library's code after it is unloaded.
    void (*deinit)() = nullptr;
};

// [main thread] Installs the hooks for the life of the process (the bundle's editor glue, at load).
void install_editor(const EditorHooks* hooks) noexcept;
// [any thread] The installed hooks, or null.
const EditorHooks* editor_hooks() noexcept;

}  // namespace plugin
