// The kit's basic controls: the numeric field (drag or type, throttled edits inside a named gesture), the
// toggle, the dropdown with its menu and the segmented choice. Each takes an id salt of texts combined with
// the enclosing id. Depends on the kit's interaction layer, text, value formats, gesture counter and the drag
// engine's send interval.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "panels/kit/fmt.h"
#include "panels/kit/ui.h"

namespace panels::kit {

// The edit state of one field while it is dragged or typed into.
struct FieldState {
    double shown = 0.0;
    std::uint64_t gesture = 0;
    double last_sent = 0.0;
    double last_sent_at = 0.0;
};

using Salt = std::initializer_list<std::string_view>;

// The size of a field's value text in the monospace face, in points: the size it is drawn at wherever it fits.
inline constexpr float kFieldValueSize = 10.5f;

// [main thread, inside a frame] A numeric box over `rect`: dragging changes the value (by |v| x 0.008 per
// point with the log flag, else by (max - min) / 400), a double click (or Ctrl-click) lets the user type.
// Answers the value to send now and its gesture name: at most one every 33 ms while dragging, and the final
// value when the drag stops or the typed text is taken. Requires min <= max.
std::optional<std::pair<double, std::string>> field(const Rect& rect, Salt salt, Fmt format, bool log, double value,
                                                    double min, double max);

// [main thread, inside a frame] A two-state button; the caller flips its state on a click.
Response toggle(const Rect& rect, Salt salt, std::string_view label, bool on, theme::Rgb accent);

// [main thread, inside a frame] A box that opens a menu of the options; answers the option picked this frame
// (also the selected one). An index outside the options shows "—".
std::optional<std::size_t> dropdown(const Rect& rect, Salt salt, std::span<const std::string> options,
                                    std::size_t selected);

// [main thread, inside a frame] A row of mutually exclusive segments (a label too wide for its segment is cut
// with an ellipsis and shown whole on hover); answers the segment picked this frame,
// never the selected one.
std::optional<std::size_t> segmented(const Rect& rect, Salt salt, std::span<const std::string> options,
                                     std::size_t selected, theme::Rgb accent);

// [main thread] Whether `label` shows whole (not cut) in one of `count` segments of a segmented control in
// `rect`.
bool segment_fits(const Rect& rect, std::size_t count, std::string_view label);

// [main thread] The id the field keeps its state under, for the enclosing id stack and salt.
ImGuiID field_id(Salt salt);

}  // namespace panels::kit
