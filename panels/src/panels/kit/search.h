// The search box: a dark well with a magnifier, the toolkit's one-line text editor with a hint, a focus
// outline and a clear button while there is text. It only edits the text; what the text selects is the
// caller's. Depends on the kit's interaction layer, icon slot and the theme.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "panels/kit/ui.h"

namespace panels::wx {

inline constexpr theme::Rgb kHintText{110, 117, 127};

// [main thread, inside a frame] Answers (changed this frame, the text editor's response).
std::pair<bool, kit::Response> search_field(const kit::Rect& rect, std::string_view id, std::string& text,
                                            std::string_view hint);

}  // namespace panels::wx
