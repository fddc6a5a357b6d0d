// Host services the panels draw with: a clickable text that opens a web address, and the opening itself.
// Depends on the GUI toolkit, the theme's colours and core results.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "panels/theme/theme.h"

namespace panels::host {

struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Where a point sits on the text's rectangle: 0 left/top, 0.5 centre, 1 right/bottom.
struct Anchor {
    float x = 0.0f, y = 0.0f;
};

// [main thread] Starts xdg-open on an http(s) address without waiting for it. An error when the address is not
// a web address or no opener can be started; its text is what to show the user (no_opener_message).
core::Status open_url(std::string_view target);

// [any thread] What a panel shows when no program to open links can be started: that, the package to install,
// and the address, so the user can go there another way.
std::string no_opener_message(std::string_view target);

// What a link drew in one frame.
struct LinkShown {
    Rect rect;             // the text's rectangle
    bool clicked = false;  // clicked (or activated from the keyboard) in this frame
};

// [main thread, inside a frame] The link's text in the footer face at (x, y) placed by `anchor`; hovered it
// takes the hover colour, an underline and the pointing-hand cursor. Opens nothing: see link().
LinkShown link_label(float x, float y, Anchor anchor, std::string_view text, std::string_view id_salt,
                     theme::Rgb normal, theme::Rgb hover);

// [main thread, inside a frame] A one-line text in the footer face at `point` placed by `anchor`; hovered it
// takes the hover colour, an underline and the pointing-hand cursor; clicked (or activated from the keyboard)
// it opens `target`, and when that cannot be done it says why on the host's status line as an error (a click
// never does nothing silently). Answers the text's rectangle. H is a panel host (anything with status()).
template <class H>
    requires requires(H& h, std::string_view text) { h.status(text, true); }
Rect link(H& host, float x, float y, Anchor anchor, std::string_view text, std::string_view target,
          std::string_view id_salt, theme::Rgb normal, theme::Rgb hover) {
    const LinkShown shown = link_label(x, y, anchor, text, id_salt, normal, hover);
    if (shown.clicked)
        if (const core::Status opened = open_url(target); !opened.ok()) host.status(opened.error(), true);
    return shown.rect;
}

}  // namespace panels::host
