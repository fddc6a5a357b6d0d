// What the kit's controls share about the GUI toolkit: widget ids made from salts, the interaction result of a
// widget (hover, click, double click, drag start/drag/stop, focus), the pointer and the clock, and the
// per-context store of small per-widget values that live between frames. Everything works on the current
// toolkit context, on the main thread inside a frame. Depends on the GUI toolkit and the panel host's
// rectangle.
#pragma once

#include <any>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <imgui.h>

#include "panels/host/link.h"
#include "panels/theme/theme.h"

namespace panels::kit {

using host::Anchor;
using host::Rect;

// [main thread] An id from the current id stack combined with each part of the salt in turn.
ImGuiID id_of(std::initializer_list<std::string_view> salt);
// [any thread] An id combined with a text or a number.
ImGuiID id_with(ImGuiID base, std::string_view text);
ImGuiID id_with(ImGuiID base, int number);

// What a widget senses.
enum Sense : unsigned { kHover = 0, kClick = 1, kDrag = 2, kFocus = 4 };

// A widget's interaction result for this frame.
struct Response {
    ImGuiID id = 0;
    Rect rect;
    bool hovered = false;
    bool held = false;            // the primary button went down on it and is still down
    bool clicked = false;         // a primary click released on it without a drag, or a keyboard activation
    bool double_clicked = false;  // the second press of a primary double click on it
    bool drag_started = false;    // the pointer moved past the drag threshold while held (also dragged)
    bool dragged = false;
    bool drag_stopped = false;  // the frame a drag ended (the button was released)
    bool focused = false;       // it has the keyboard focus and its window is focused
};

// [main thread, inside a frame] Adds a widget over `rect` to the current window and reports its interaction.
// Without kClick or kDrag it only reports hovering.
Response interact(ImGuiID id, const Rect& rect, unsigned sense);

// The pointer as a drag reads it.
struct Pointer {
    std::optional<ImVec2> press;    // where the primary button went down
    std::optional<ImVec2> current;  // where the pointer is
    bool shift = false;
};
// [main thread] The pointer of the current context.
Pointer pointer();
// [main thread] The GUI clock, seconds.
double now();
// [main thread, inside a frame] What this frame shows changes by itself at `t` on the GUI clock (a held value
// let go after a while): an editor that skips frames while nothing happens runs one by then.
void wake_by(double t);
// [main thread] The earliest time asked for through wake_by in the current context since the last call
// (infinity: none), and forgets it.
double take_wake();

// [main thread] The store of temporary per-widget values of the current context. Values are kept until
// removed or the context is destroyed.
class Store {
public:
    template <class T>
    T* find(ImGuiID id) {
        const auto it = find_any(id);
        return it ? std::any_cast<T>(it) : nullptr;
    }
    template <class T>
    void put(ImGuiID id, T value) {
        put_any(id, std::any(std::move(value)));
    }
    void remove(ImGuiID id);
    bool contains(ImGuiID id);

private:
    std::any* find_any(ImGuiID id);
    void put_any(ImGuiID id, std::any value);
};
Store& store();

// [main thread] A focus ring: the rectangle grown by 1.5 points, corner radius 4, a 1.5-point stroke of the
// accent at 75 % outside it.
void focus_ring(ImDrawList* dl, const Rect& r);
// [main thread] A 1-point stroke lying inside the rectangle.
void inner_border(ImDrawList* dl, const Rect& r, theme::Rgb c, float radius);

// The colour at an opacity (straight alpha, as the painter blends): a = trunc(opacity x 255).
inline theme::Rgb translucent(theme::Rgb c, float opacity) {
    c.a = std::uint8_t(opacity * 255.0f);
    return c;
}

inline ImVec2 centre(const Rect& r) { return {(r.x0 + r.x1) * 0.5f, (r.y0 + r.y1) * 0.5f}; }

}  // namespace panels::kit
