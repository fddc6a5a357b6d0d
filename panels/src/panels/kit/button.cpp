/*
 * Paints the panels' buttons and their icons. button_at derives an id from its salt, gets the
 * response from kit::interact and passes it to button_paint, which draws the background and
 * returns the colour for the icon and label drawn on top. tbtn_at instead paints from a response
 * its caller already has, and switches colours without a fade. Hover fades persist between frames
 * in kit::store, while the icon painter is one pointer shared by all callers of draw_icon.
 */
#include "panels/kit/button.h"

#include <algorithm>
#include <cmath>

#include "panels/kit/icon_slot.h"
#include "panels/kit/icons.h"
#include "panels/kit/text.h"

namespace panels::wx {
namespace {

constexpr theme::Rgb kWhite{255, 255, 255};

// One fade's position from 0 to 1 and the time it was last advanced.
struct Anim {
    float value = 0.0f;
    double at = 0.0;
};

void vector_icon(ImDrawList* dl, const kit::Rect& square, std::uint8_t code, theme::Rgb colour) {
    icons::draw(dl, square, icons::Icon(code), colour);
}

// Never null, since set_icon_painter swaps a null for vector_icon; draw_icon relies on this and
// calls it unchecked.
IconPainter g_icons = vector_icon;

// Scales the channels and keeps alpha: 200 darkened by 0.18 gives 164.
theme::Rgb darken(theme::Rgb c, float amount) {
    auto one = [amount](std::uint8_t x) { return std::uint8_t(std::lround(float(x) - amount * float(x))); };
    return {one(c.r), one(c.g), one(c.b), c.a};
}

theme::Rgb toward_white(theme::Rgb c, float t) { return theme::mix(c, kWhite, t); }

void fill_rect(ImDrawList* dl, const Rect& r, theme::Rgb c, float radius) {
    if (c.a == 0) return;
    dl->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), theme::packed(c), radius);
}

}  // namespace

void set_icon_painter(IconPainter painter) { g_icons = painter != nullptr ? painter : vector_icon; }

void draw_icon(ImDrawList* dl, const kit::Rect& square, std::uint8_t code, theme::Rgb colour) {
    if (code != kNoIcon) g_icons(dl, square, code, colour);
}

// Moves a stored fade toward its target by the time since the last call, so its speed does not
// depend on the frame rate. A full fade takes kHoverTime; after half of that, a value of 0 heading
// for 1 stands at 0.5.
float animate_bool(ImGuiID id, bool target) {
    kit::Store& store = kit::store();
    const double now = kit::now();
    const float goal = target ? 1.0f : 0.0f;
    Anim* a = store.find<Anim>(id);
    if (!a) {
        // An id seen for the first time starts at its goal, so nothing fades in on its first
        // frame.
        store.put(id, Anim{goal, now});
        return goal;
    }
    const float step = float(now - a->at) / kHoverTime;
    // The min and max stop the fade exactly at its goal, even after a long gap between calls.
    a->value = a->value < goal ? std::min(goal, a->value + step) : std::max(goal, a->value - step);
    a->at = now;
    return a->value;
}

Look look_of(Kind kind, float h, bool enabled) noexcept {
    // Kinds numbered above Danger are treated as Danger, so the look is always filled in.
    if (std::uint8_t(kind) > std::uint8_t(Kind::Danger)) kind = Kind::Danger;
    Look l;
    switch (kind) {
        case Kind::Primary:
            l.fill = toward_white(theme::kAccent, 0.14f * h);
            l.text = {23, 20, 14};
            break;
        case Kind::Secondary:
            l.fill = theme::mix(theme::kFace, theme::kFaceHover, h);
            l.text = theme::mix(theme::kText, kWhite, h);
            l.border = true;
            break;
        case Kind::Ghost:
            // At rest the fill is fully transparent and fill_rect skips it; once hovered, the fade
            // starts from the window colour.
            l.fill = h > 0.0f ? theme::mix(theme::kWindow, theme::kFaceHover, h) : theme::Rgb{0, 0, 0, 0};
            l.text = theme::mix(theme::kWeakText, theme::kText, h);
            break;
        case Kind::Danger:
        default:
            l.fill = theme::mix(theme::kFace, {106, 67, 66}, h);
            l.text = toward_white(theme::kError, 0.25f * h);
            l.border = true;
            break;
    }
    if (!enabled) {
        // A disabled Ghost keeps its own fill, so it stays without a background at rest.
        if (kind != Kind::Ghost) l.fill = theme::kWindow;
        l.text = kDisabledText;
    }
    return l;
}

theme::Rgb button_paint(const Response& response, Kind kind, bool enabled) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The "hov" suffix gives the fade its own key in the store. A button disabled while hovered
    // fades back, because its target turns false.
    const float h = animate_bool(kit::id_with(response.id, "hov"), response.hovered && enabled);
    Look l = look_of(kind, h, enabled);
    if (enabled && response.held) l.fill = darken(l.fill, 0.18f);
    fill_rect(dl, response.rect, l.fill, 3.0f);
    if (l.border) kit::inner_border(dl, response.rect, kBorder, 3.0f);
    if (response.focused && ImGui::IsWindowFocused()) kit::focus_ring(dl, response.rect);
    return enabled ? l.text : kDisabledText;
}

Response button_at(const Rect& rect, std::initializer_list<std::string_view> salt, std::string_view text,
                   std::uint8_t icon, Kind kind, bool enabled) {
    ImGuiID id = kit::id_of({"btn"});
    for (std::string_view part : salt) id = kit::id_with(id, part);
    // A disabled button still reports hovering but takes neither clicks nor focus.
    const Response response = kit::interact(id, rect, enabled ? (kit::kClick | kit::kFocus) : kit::kHover);
    const theme::Rgb colour = button_paint(response, kind, enabled);
    const float s = (rect.y1 - rect.y0) >= 34.0f ? 12.5f : 11.5f;
    const float b = icon == kNoIcon ? 0.0f : 20.0f;
    const float width = text_width(text, s);
    const ImVec2 c = kit::centre(rect);
    // Icon and label are centred as one group. With an icon and a 60-wide text the group is 80
    // wide, so it starts 40 left of the centre and the text 20 left of it.
    const float x0 = c.x - (b + width) / 2;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (icon != kNoIcon) draw_icon(dl, {x0 + 7 - 8, c.y - 8, x0 + 7 + 8, c.y + 8}, icon, colour);
    text_w(dl, ImVec2(x0 + b, c.y), widgets::kLeftCentre, text, colour, s,
           kind == Kind::Primary ? 600.0f : 510.0f);
    return response;
}

void tbtn_at(const Response& response, std::string_view text, bool selected, theme::Rgb accent) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const theme::Rgb base = response.hovered ? theme::kFaceHover : theme::kFace;
    theme::Rgb fill = selected ? (response.hovered ? toward_white(accent, 0.12f) : accent) : base;
    // Pressing a selected button darkens the plain accent, not the lightened hover shade.
    if (response.held) fill = darken(selected ? accent : base, 0.2f);
    // The fill is made opaque whatever alpha the accent carries.
    fill.a = 255;
    fill_rect(dl, response.rect, fill, 2.0f);
    if (!selected) kit::inner_border(dl, response.rect, kBorder, 2.0f);
    if (response.focused && ImGui::IsWindowFocused()) kit::focus_ring(dl, response.rect);
    const theme::Rgb colour =
        selected ? theme::Rgb{23, 20, 14} : response.hovered ? theme::kText : theme::kWeakText;
    // The text follows the button's height within limits: 16 high gives 9.92, while 12 is held at
    // 9 and 20 at 11.
    const float size = std::clamp(0.62f * (response.rect.y1 - response.rect.y0), 9.0f, 11.0f);
    widgets::text(dl, kit::centre(response.rect), widgets::kCentre, text, colour, size);
}

}  // namespace panels::wx
