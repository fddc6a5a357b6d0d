// The editor's size in points by plug-in id: default, minimum and maximum, and the last size set for each
// plug-in in this process, so a new editor opens at it. Depends on the engine's registration table.
#pragma once

#include <cstdint>
#include <string_view>

namespace gui {

struct Size {
    std::uint32_t width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct SizeRule {
    Size preferred, min, max;
};

// [any thread] The default and minimum of the plug-in's record; a plug-in without an editor or an unknown id
// gets 1280 x 800 and 900 x 560.
SizeRule size_rule(std::string_view plugin_id) noexcept;
// [any thread] Each side clamped into the plug-in's range.
Size clamp_size(std::string_view plugin_id, Size size) noexcept;
// [any thread] The last size set for the plug-in in this process, else its default (unclamped).
Size opening_size(std::string_view plugin_id);
// [any thread] Keeps the size as the plug-in's last one (replacing an older entry).
void remember_size(std::string_view plugin_id, Size size);

}  // namespace gui
