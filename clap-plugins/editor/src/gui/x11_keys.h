// X11 input in the toolkit's terms: keysyms to keys, the text a key types, modifier masks, and the X cursor
// font shape of each toolkit cursor. Pure functions over X11's constants; no display needed. Depends on the
// editor's input types.
#pragma once

#include <optional>
#include <string>

#include "gui/input.h"

namespace gui::x11 {

// [any thread] The toolkit key of an unshifted keysym: Return and keypad Enter, Tab, BackSpace, Escape, Home,
// Delete, End, the arrows, Page Up/Down, Insert and Space by name; letters and digits by their upper-case
// character; none for anything else.
std::optional<Key> key_of(unsigned long keysym) noexcept;
// [any thread] The text a keysym types: its character, none for control characters and function keys.
std::string text_of(unsigned long keysym);
// [any thread] The modifiers of an X event state: Shift, Control, Mod1 as Alt, Mod4 (Super) as command.
Modifiers modifiers_of(unsigned int state) noexcept;
// [any thread] The modifiers after a modifier key (Shift, Control, Alt, Super) went down or up, from the event's
// state (which X gives as it was before the key); none for any other key.
std::optional<Modifiers> modifiers_after(unsigned long keysym, unsigned int state, bool pressed) noexcept;
// [any thread] The X cursor-font shape of a toolkit cursor.
unsigned int cursor_shape(Cursor cursor) noexcept;

}  // namespace gui::x11
