/*
 * Derives size limits from the plug-in's registration record and keeps the last sizes in a
 * process-wide list behind a mutex. The two are not combined here, so a caller that needs a
 * remembered size in range passes it through clamp_size().
 */
#include "gui/sizes.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dsp/registry.h"

namespace gui {
namespace {

std::mutex g_last_mutex;
std::vector<std::pair<std::string, Size>> g_last;  // at most one entry per plug-in id

}  // namespace

SizeRule size_rule(std::string_view id) noexcept {
    constexpr Size kMax{2400, 1500};
    const dsp::BuiltinInfo* info = dsp::builtin_info(id);
    if (!info || info->editor.panel == dsp::Panel::none) return {{1280, 800}, {900, 560}, kMax};
    const dsp::EditorSpec& e = info->editor;
    return {{e.preferred.width, e.preferred.height}, {e.minimum.width, e.minimum.height}, kMax};
}

// std::clamp needs min no greater than max, so a record's minimum must fit in 2400 x 1500. Under
// the fallback rule 800 x 2000 becomes 900 x 1500.
Size clamp_size(std::string_view id, Size s) noexcept {
    const SizeRule r = size_rule(id);
    return {std::clamp(s.width, r.min.width, r.max.width), std::clamp(s.height, r.min.height, r.max.height)};
}

Size opening_size(std::string_view id) {
    std::lock_guard lock(g_last_mutex);
    for (const auto& [key, size] : g_last)
        if (key == id) return size;
    return size_rule(id).preferred;
}

void remember_size(std::string_view id, Size size) {
    std::lock_guard lock(g_last_mutex);
    for (auto& [key, kept] : g_last) {
        if (key == id) {
            kept = size;
            return;
        }
    }
    g_last.emplace_back(std::string(id), size);
}

}  // namespace gui
