// Input the native view hands to the editor between frames, in the toolkit's terms. Depends on nothing.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace gui {

struct Modifiers {
    bool shift = false, ctrl = false, alt = false, command = false;
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

enum class Button : std::uint8_t { primary = 0, secondary = 1, middle = 2 };

// Index of a key in the toolkit's key-state array: letters, digits and punctuation by their upper-case ASCII
// code, the named keys from kNamedKeyBase on (kNamedKeyBase + the toolkit's own named-key number).
using Key = int;
inline constexpr Key kNamedKeyBase = 256;

struct InputEvent {
    enum class Kind : std::uint8_t { pointer_moved, pointer_gone, button, wheel, key, text, modifiers };
    Kind kind = Kind::pointer_moved;
    float x = 0, y = 0;    // pointer position in points (pointer_moved, button); wheel delta (wheel)
    bool pressed = false;  // button, key
    bool lines = true;     // wheel: the delta counts lines (else points)
    Button button = Button::primary;
    Key key = 0;
    Modifiers mods;
    std::string text;  // text

    static InputEvent of(Kind kind) {
        InputEvent e;
        e.kind = kind;
        return e;
    }
    static InputEvent moved(float x, float y) {
        InputEvent e = of(Kind::pointer_moved);
        e.x = x;
        e.y = y;
        return e;
    }
    static InputEvent gone() { return of(Kind::pointer_gone); }
    static InputEvent press(Button b, bool down, float x, float y, Modifiers m) {
        InputEvent e = of(Kind::button);
        e.x = x;
        e.y = y;
        e.pressed = down;
        e.button = b;
        e.mods = m;
        return e;
    }
    static InputEvent wheel(float dx, float dy, Modifiers m) {
        InputEvent e = of(Kind::wheel);
        e.x = dx;
        e.y = dy;
        e.mods = m;
        return e;
    }
    static InputEvent key_event(Key k, bool down, Modifiers m) {
        InputEvent e = of(Kind::key);
        e.key = k;
        e.pressed = down;
        e.mods = m;
        return e;
    }
    static InputEvent typed(std::string t) {
        InputEvent e = of(Kind::text);
        e.text = std::move(t);
        return e;
    }
    static InputEvent modifiers_changed(Modifiers m) {
        InputEvent e = of(Kind::modifiers);
        e.mods = m;
        return e;
    }
};

// The toolkit's cursor shapes the view shows (the toolkit's own numbering).
enum class Cursor : int { none = -1, arrow = 0, text, grab, resize_ns, resize_ew, resize_nesw, resize_nwse, hand, not_allowed };

}  // namespace gui
