/*
 * Translates X11 key symbols and modifier masks into the editor's terms, and its cursor kinds into
 * X cursor-font shapes, without keeping state. One key symbol can be read two ways: key_of() names
 * the key and text_of() gives the character it types. Either may be empty where the other is not.
 */
#include "gui/x11_keys.h"

#include <X11/X.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <imgui.h>

#include "core/utf8.h"

namespace gui::x11 {

// Letters and digits become their ASCII codes, other keys ImGui's key number added to
// kNamedKeyBase. Both XK_c and XK_C give 'C', so case has to come from the modifiers.
std::optional<Key> key_of(unsigned long ks) noexcept {
    auto named = [](int k) { return std::optional<Key>(kNamedKeyBase + k); };
    switch (ks) {
        case XK_Return: return named(ImGuiKey_Enter);
        case XK_KP_Enter: return named(ImGuiKey_KeyPadEnter);
        case XK_Tab:
        // Shift+Tab usually arrives as this symbol instead of XK_Tab.
        case XK_ISO_Left_Tab: return named(ImGuiKey_Tab);
        case XK_BackSpace: return named(ImGuiKey_Backspace);
        case XK_Escape: return named(ImGuiKey_Escape);
        case XK_Home:
        case XK_KP_Home: return named(ImGuiKey_Home);
        case XK_Delete:
        case XK_KP_Delete: return named(ImGuiKey_Delete);
        case XK_End:
        case XK_KP_End: return named(ImGuiKey_End);
        case XK_Left:
        case XK_KP_Left: return named(ImGuiKey_LeftArrow);
        case XK_Right:
        case XK_KP_Right: return named(ImGuiKey_RightArrow);
        case XK_Up:
        case XK_KP_Up: return named(ImGuiKey_UpArrow);
        case XK_Down:
        case XK_KP_Down: return named(ImGuiKey_DownArrow);
        case XK_Page_Up: return named(ImGuiKey_PageUp);
        case XK_Page_Down: return named(ImGuiKey_PageDown);
        case XK_Insert: return named(ImGuiKey_Insert);
        case XK_space: return named(ImGuiKey_Space);
        default: break;
    }
    if (ks >= XK_a && ks <= XK_z) return Key('A' + int(ks - XK_a));
    if (ks >= XK_A && ks <= XK_Z) return Key(ks);
    if (ks >= XK_0 && ks <= XK_9) return Key(ks);
    return std::nullopt;
}

// Latin-1 symbols equal their code point, and Unicode ones hold it in the low 24 bits: 0x010020AC
// gives U+20AC. Unmatched symbols such as XK_Return leave cp at 0, which the control test turns
// into an empty string.
std::string text_of(unsigned long ks) {
    char32_t cp = 0;
    if ((ks >= 0x20 && ks <= 0x7e) || (ks >= 0xa0 && ks <= 0xff)) cp = char32_t(ks);  // Latin-1 keysyms
    else if ((ks & 0xff000000ul) == 0x01000000ul) cp = char32_t(ks & 0x00fffffful);  // Unicode keysyms
    else if (ks >= XK_KP_0 && ks <= XK_KP_9) cp = char32_t('0' + (ks - XK_KP_0));
    std::string out;
    const bool control = cp < 32 || (cp >= 127 && cp <= 159);
    const bool private_use = cp >= 0xF700 && cp <= 0xF8FF;
    // Surrogates and values above 0x10FFFF have no valid UTF-8 form, so they must not reach
    // append_utf8().
    if (control || private_use || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return out;
    core::append_utf8(out, cp);
    return out;
}

// Mod1 and Mod4 are by convention Alt and Super.
Modifiers modifiers_of(unsigned int state) noexcept {
    return {(state & ShiftMask) != 0, (state & ControlMask) != 0, (state & Mod1Mask) != 0, (state & Mod4Mask) != 0};
}

// X reports the state from just before the event, so pressing Shift arrives without ShiftMask and
// releasing it arrives with it. The key's own bit is set or cleared here to give the state
// afterwards.
std::optional<Modifiers> modifiers_after(unsigned long ks, unsigned int state, bool pressed) noexcept {
    unsigned int mask = 0;
    switch (ks) {
        case XK_Shift_L:
        case XK_Shift_R: mask = ShiftMask; break;
        case XK_Control_L:
        case XK_Control_R: mask = ControlMask; break;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R: mask = Mod1Mask; break;
        case XK_Super_L:
        case XK_Super_R: mask = Mod4Mask; break;
        default: return std::nullopt;
    }
    return modifiers_of(pressed ? (state | mask) : (state & ~mask));
}

unsigned int cursor_shape(Cursor cursor) noexcept {
    switch (cursor) {
        case Cursor::hand: return XC_hand2;
        case Cursor::text: return XC_xterm;
        case Cursor::grab: return XC_fleur;
        case Cursor::resize_ew: return XC_sb_h_double_arrow;
        case Cursor::resize_ns: return XC_sb_v_double_arrow;
        case Cursor::resize_nesw: return XC_bottom_left_corner;
        case Cursor::resize_nwse: return XC_bottom_right_corner;
        case Cursor::not_allowed: return XC_X_cursor;
        default: return XC_left_ptr;
    }
}

}  // namespace gui::x11
