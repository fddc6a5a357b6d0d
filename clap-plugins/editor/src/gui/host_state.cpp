/*
 * Stamps and stores what reaches the editor between frames, raising deliveries each time so that
 * an idle editor notices.
 */
#include "gui/host_state.h"

#include "core/utf8.h"

namespace gui {

double HostState::seconds() const {
    const auto now = std::chrono::steady_clock::now();
    if (now < started) return 0.0;
    return std::chrono::duration<double>(now - started).count();
}

void HostState::dialog_answer(const std::string& key, const std::optional<std::string>& path) {
    panels::host::Answer answer = path ? panels::host::Answer(nlohmann::json(core::lossy_utf8(*path)))
                                       : panels::host::Answer(core::error("cancelled"));
    // A newer answer replaces one still unread under the same key.
    replies.insert_or_assign(key, std::move(answer));
    ++deliveries;
}

void HostState::drop_files(std::vector<std::string> paths) {
    if (paths.empty()) return;
    // Replaces a drop not yet taken and restarts its waiting time.
    dropped = Dropped{std::move(paths), seconds()};
    ++deliveries;
}

}  // namespace gui
