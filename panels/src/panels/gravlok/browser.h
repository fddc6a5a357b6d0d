// The drum sampler panel's kit browser: the Installed and Download tabs, search, category chips, a scrolling
// list of kits with install progress, a detail footer with one action (load, reload, download) and, on the
// Installed tab, saving the present kit under a name. Its data is the last reply of "gravlok_kits", asked for
// as a request (one out at a time, renewed every half second while something installs). Templates over the
// PanelHost concept. Depends on the panel's drawing helpers and the kit's buttons, search field and text.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "panels/gravlok/controls.h"
#include "panels/kit/button.h"
#include "panels/kit/search.h"

namespace panels::gravlok {

// Height of one list row. It sets the content height for the scroll range, places each row and is
// also the distance one wheel notch scrolls, so the three stay in step.
inline constexpr float kRowHeight = 44.0f;
// Counted from when the last request went out, not from when its reply came.
inline constexpr double kPollSeconds = 0.5;

// The label is drawn on the chip. The key is compared with a kit's lower-cased category, so it
// must itself be lower case.
struct Category {
    std::string_view label, key;
};
// The panel state keeps the chosen chip as an index into this table, so reordering entries changes
// what a kept index selects. Two keys are special in the filter: "all" passes everything and
// "user" tests the item's flag instead of its category.
inline constexpr std::array<Category, 7> kCategories{{{"All kits", "all"},
                                                       {"Acoustic", "acoustic"},
                                                       {"Electronic", "electronic"},
                                                       {"Percussion", "percussion"},
                                                       {"Lo-fi", "lofi"},
                                                       {"Hybrid", "hybrid"},
                                                       {"Yours", "user"}}};

namespace brw {
inline constexpr Rgb kSelected{51, 44, 31};
inline constexpr Rgb kHovered{35, 38, 42};
inline constexpr Rgb kThumb{33, 36, 41};
inline constexpr Rgb kTrack{23, 25, 29};
inline constexpr Rgb kWellEdge{10, 11, 12};
inline constexpr Rgb kWellRim{38, 41, 46};
}  // namespace brw

// Lenient readers of a reply's fields: a missing or mistyped key reads as empty, false or 0.
inline std::string jtext(const nlohmann::json& o, std::string_view k) {
    if (!o.is_object()) return {};
    const auto it = o.find(k);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// `otherwise` stands in for a missing key, a non-number or an o that is no object. JSON integers
// and floats both count as numbers.
inline double jnum(const nlohmann::json& o, std::string_view k, double otherwise = 0.0) {
    if (!o.is_object()) return otherwise;
    const auto it = o.find(k);
    return it != o.end() && it->is_number() ? it->get<double>() : otherwise;
}
inline bool jtrue(const nlohmann::json& o, std::string_view k) {
    if (!o.is_object()) return false;
    const auto it = o.find(k);
    // Only a JSON true counts; the number 1 or the text "true" reads as false.
    return it != o.end() && it->is_boolean() && it->get<bool>();
}
inline std::vector<std::string> jtexts(const nlohmann::json& o, std::string_view k) {
    std::vector<std::string> out;
    if (!o.is_object()) return out;
    const auto it = o.find(k);
    if (it == o.end() || !it->is_array()) return out;
    // Elements that are not strings are skipped, and the rest keep their order.
    for (const auto& e : *it)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}
// Returns a reference into the reply, not a copy. It stays good only as long as the reply held in
// `o` is not replaced.
inline const nlohmann::json& jarray(const std::optional<nlohmann::json>& o, std::string_view k) {
    // Static, so that the reference returned for a missing list outlives the call.
    static const nlohmann::json kEmpty = nlohmann::json::array();
    if (!o || !o->is_object()) return kEmpty;
    const auto it = o->find(k);
    return it != o->end() && it->is_array() ? *it : kEmpty;
}
// The separator goes between parts only. An empty list gives an empty text, and an empty part
// still gets its separators.
inline std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// [any thread] Lower case for the browser's filter: every character's full Unicode lower-case mapping.
std::string lower(std::string_view s);
// [any thread] The words of a search text (split at white space, lower-cased).
std::vector<std::string> search_terms(std::string_view s);

// [any thread] Whether a reply item passes the category chip and every search word.
inline bool listed(const nlohmann::json& item, std::size_t category, const std::vector<std::string>& terms) {
    // The index comes from the panel's own chips, never from a reply, so one out of range is a
    // programming error and stops the program.
    if (category >= kCategories.size()) {
        std::fputs("the browser's category is one of its chips\n", stderr);
        std::abort();
    }
    // Lower-cased before the comparison, so a reply's "Acoustic" matches the key "acoustic".
    const std::string cat = lower(jtext(item, "category"));
    const std::string_view key = kCategories[category].key;
    if (key == "user") {
        if (!jtrue(item, "user")) return false;
    } else if (key != "all" && cat != key) {
        return false;
    }
    // One text of name, category, tags and description, lower-cased by the same function as the
    // search words. Matching is therefore blind to case and may hit inside a word.
    const std::string hay = lower(fmt::format("{} {} {} {}", jtext(item, "name"), cat, join(jtexts(item, "tags"), " "),
                                              jtext(item, "about")));
    // Each word must occur somewhere, in any order: "warm acoustic" finds a kit tagged "warm" in
    // the category "acoustic". With no words everything passes.
    return std::all_of(terms.begin(), terms.end(), [&](const std::string& t) { return hay.find(t) != std::string::npos; });
}

// [any thread] The first install record of an id, or null.
inline const nlohmann::json* installing_of(const nlohmann::json& installing, const std::string& id) {
    // The returned pointer leads into `installing`, so it must not be kept beyond that array's
    // life.
    for (const auto& e : installing)
        if (jtext(e, "id") == id) return &e;
    return nullptr;
}

// [any thread] The fraction of an install record done: bytes over total, a total below 1 counting as 1.
inline double install_fraction(const nlohmann::json& e) {
    // 30 of 120 bytes gives 0.25. A missing or zero total divides by 1, so no bytes gives 0 and
    // one byte or more is clamped to 1.
    return std::clamp(jnum(e, "bytes") / std::max(jnum(e, "total", 1.0), 1.0), 0.0, 1.0);
}

// The list's scroll range and thumb.
struct Scroll {
    float max = 0, thumb_top = 0, thumb_height = 0;
};
// `scroll` is read and written back. When a search or chip shortens the list, the old offset is
// pulled into the new range here, before any row is placed.
inline Scroll scroll_of(float content, float visible, float& scroll, float well_top) {
    Scroll s;
    s.max = std::max(content - visible, 0.0f);
    scroll = std::clamp(scroll, 0.0f, s.max);
    if (s.max > 0.0f) {
        // The thumb takes the same share of the well as the well takes of the content, but at
        // least 24 points. With 20 rows (880) in a well of 300 it is about 102 high and the range
        // is 580; a scroll of 290 puts it halfway down its free 198.
        s.thumb_height = std::max(visible * visible / content, 24.0f);
        s.thumb_top = well_top + (visible - s.thumb_height) * scroll / s.max;
    }
    return s;
}

// [main thread] Asks for a new kit list unless one is out.
template <host::PanelHost H>
void gv_refresh_kits(H& host, GravlokUi& g, bool online) {
    if (g.kits_pending) return;
    // Set before the request goes out, so further calls do nothing until the flag is cleared.
    g.kits_pending = true;
    g.kits_asked_at = host.now();
    host.request("gv_kits", "gravlok_kits", nlohmann::json{{"online", online}});
}

// [main thread, inside a frame] The browser in `R`; `loaded_kit` is the loaded kit's id, empty for none.
template <host::PanelHost H>
void gv_browser(H& host, GravlokUi& g, const Rect& R, std::string_view track, std::string_view loaded_kit) {
    ImDrawList* p = ImGui::GetWindowDrawList();
    const float x0 = R.x0, y0 = R.y0, x1 = R.x1, y1 = R.y1;
    p->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), col(pal::kCard), 3.0f);
    kit::inner_border(p, R, pal::kOutline, 3.0f);
    label(p, 0x100, "KITS", pal::kMuted, x0 + 10.0f, y0 + 12.5f);

    const nlohmann::json& installing = jarray(g.kits, "installing");
    // The list of running installs comes from the last reply, so polling ends by itself once a
    // reply shows none. These renewals ask with online false.
    if (!installing.empty() && host.now() - g.kits_asked_at > kPollSeconds) gv_refresh_kits(host, g, false);

    const Rect cb{x1 - 64.0f, y0 + 4.0f, x1 - 8.0f, y0 + 22.0f};
    const kit::Response close = kit::interact(kit::id_of({"gv_browser_close"}), cb, kit::kClick);
    wx::tbtn_at(close, "Close", false, pal::kAccent);
    // With no kit loaded the click does nothing and the browser stays open.
    if (close.clicked && !loaded_kit.empty()) g.browser_open = false;

    static const std::vector<std::string> kTabs{"Installed", "Download"};
    if (const auto pick =
            kit::segmented({x0 + 158.0f, y0 + 24.0f, x0 + 378.0f, y0 + 46.0f}, {"gv_tabs"}, kTabs, g.download_tab, pal::kAccent)) {
        g.download_tab = *pick == 1;
        // The selection is an id from the other tab's list. Left in place, it could pick out an
        // entry of the new list that the user never clicked.
        g.selected_kit.reset();
        if (g.download_tab && !g.online_asked) {
            g.online_asked = true;
            gv_refresh_kits(host, g, true);
        }
    }
    wx::search_field({x0 + 388.0f, y0 + 24.0f, x1 - 8.0f, y0 + 46.0f}, "gv_search", g.search,
                     "Search kits, tags\xE2\x80\xA6");

    for (std::size_t i = 0; i < kCategories.size(); ++i) {
        // Chips are 24 high at a step of 26, which leaves a gap of 2 between them.
        const Rect c{x0 + 8.0f, y0 + 54.0f + 26.0f * float(i), x0 + 148.0f, y0 + 78.0f + 26.0f * float(i)};
        const kit::Response resp = kit::interact(kit::id_of({"gv_cat", std::to_string(i)}), c, kit::kClick);
        const bool sel = i == g.category;
        if (sel || resp.hovered)
            p->AddRectFilled(ImVec2(c.x0, c.y0), ImVec2(c.x1, c.y1), col(sel ? brw::kSelected : brw::kHovered), 3.0f);
        if (sel) p->AddRectFilled(ImVec2(c.x0, c.y0), ImVec2(c.x0 + 2.0f, c.y1), col(pal::kAccent));
        widgets::text(p, ImVec2(x0 + 18.0f, (c.y0 + c.y1) / 2.0f), widgets::kLeftCentre, kCategories[i].label,
                      sel ? pal::kText : pal::kWeak, 11.5f);
        // Taken up before the list is filtered below, so the rows change in this frame, while the
        // clicked chip is highlighted from the next.
        if (resp.clicked) g.category = i;
    }

    // The list's well. The 80 points kept free beneath it hold the footer with the details and the
    // action button.
    const Rect W{x0 + 158.0f, y0 + 54.0f, x1 - 8.0f, y1 - 80.0f};
    p->AddRectFilled(ImVec2(W.x0, W.y0), ImVec2(W.x1, W.y1), col(pal::kWell), 4.0f);
    const nlohmann::json& all = jarray(g.kits, g.download_tab ? "downloadable" : "installed");
    const std::vector<std::string> terms = search_terms(g.search);
    // Pointers into the reply, not copies: the reply in g.kits must stay unchanged until the
    // footer has been drawn.
    std::vector<const nlohmann::json*> items;
    for (const auto& item : all)
        if (listed(item, g.category, terms)) items.push_back(&item);

    const ImGuiIO& io = ImGui::GetIO();
    // Wheel up is positive and moves towards the top, hence the minus. The offset may leave its
    // range here, since scroll_of clamps it just below.
    if (inside(W, io.MousePos) && ImGui::IsWindowHovered()) g.list_scroll -= io.MouseWheel * kRowHeight;
    const float visible = W.y1 - W.y0;
    const Scroll sc = scroll_of(kRowHeight * float(items.size()), visible, g.list_scroll, W.y0);

    // Shared by a row's double-click and the footer button, so both do the same for a kit.
    const auto act = [&](const nlohmann::json& item) {
        const std::string id = jtext(item, "id");
        if (g.download_tab) {
            host.command("gravlok_pack_install", nlohmann::json{{"id", id}, {"wait", false}});
            gv_refresh_kits(host, g, false);
        } else {
            // An installed kit is loaded by its path, whereas a download is asked for by id.
            nlohmann::json args{{"track", track}, {"kit", jtext(item, "path")}};
            // Picked in place of a kit that is not there: the user's pad and mic settings carry over.
            if (!g.derived.kit && dsp::gravlok::missing_kit(g.derived.state)) args["keep_shaping"] = true;
            host.command("gravlok_kit_load", std::move(args));
            g.browser_open = false;
        }
    };

    // Keeps half-scrolled rows inside the well. It limits drawing only, which is why each row's
    // hit rectangle is cut separately.
    p->PushClipRect(ImVec2(W.x0 + 1.0f, W.y0 + 1.0f), ImVec2(W.x1 - 1.0f, W.y1 - 1.0f), true);
    for (std::size_t k = 0; k < items.size(); ++k) {
        const float top = W.y0 + kRowHeight * float(k) - g.list_scroll, bottom = top + kRowHeight;
        // Rows wholly outside are skipped, and partly visible ones are drawn. At a scroll of 100,
        // rows 0 and 1 end above the well, and row 2, from -12 to 32, is the first drawn.
        if (top > W.y1 || bottom < W.y0) continue;
        const nlohmann::json& item = *items[k];
        const std::string id = jtext(item, "id");
        // Cut to the well, so the hidden part of a row takes no clicks meant for the tabs above or
        // the footer below.
        const Rect rr{W.x0 + 1.0f, std::max(top, W.y0), W.x1 - 1.0f, std::min(bottom, W.y1)};
        const kit::Response resp =
            kit::interact(kit::id_of({"gv_row", id, g.download_tab ? "1" : "0"}), rr, kit::kClick);
        const bool sel = g.selected_kit && *g.selected_kit == id;
        if (sel || resp.hovered)
            p->AddRectFilled(ImVec2(W.x0 + 1.0f, top), ImVec2(W.x1 - 1.0f, bottom),
                             col(sel ? brw::kSelected : brw::kHovered));
        p->AddLine(ImVec2(W.x0 + 1.0f, bottom), ImVec2(W.x1 - 1.0f, bottom), col(pal::kCard), 1.0f);
        p->AddRectFilled(ImVec2(W.x0 + 9.0f, top + 10.0f), ImVec2(W.x0 + 12.0f, top + 34.0f), col(pal::kAccent), 1.0f);
        const Rect nr = widgets::text(p, ImVec2(W.x0 + 21.0f, top + 14.0f), widgets::kLeftCentre, jtext(item, "name"),
                                      pal::kText, 12.5f);
        std::string cat = jtext(item, "category");
        // Works byte by byte. The cast is needed because toupper is undefined for negative char
        // values, which bytes of UTF-8 text can be.
        for (char& c : cat) c = char(std::toupper(static_cast<unsigned char>(c)));
        // Placed from the right edge of the drawn name, so it follows names of any width; the
        // LOADED mark follows the category in the same way.
        const Rect cr = widgets::caps(p, ImVec2(nr.x1 + 10.0f, top + 14.0f), widgets::kLeftCentre, cat, pal::kAccent);
        if (!g.download_tab && !loaded_kit.empty() && id == loaded_kit)
            widgets::caps(p, ImVec2(cr.x1 + 10.0f, top + 14.0f), widgets::kLeftCentre, "LOADED", pal::kAccent);
        const std::string tags = join(jtexts(item, "tags"), " \xC2\xB7 ");
        const std::string about = jtext(item, "about");
        widgets::text_clipped(p, {W.x0 + 21.0f, top + 24.0f, W.x1 - 131.0f, top + 40.0f},
                              tags.empty() ? about : fmt::format("{}  \xE2\x80\x94  {}", tags, about), pal::kWeak, 10.5f);
        std::string prefix;
        // The key is checked first because reading a missing key of a const object is undefined.
        // The count shows only when it is a non-negative whole number: "1 pad", "16 pads".
        if (item.is_object() && item.contains("pads") && item["pads"].is_number_unsigned()) {
            const auto n = item["pads"].get<std::uint64_t>();
            prefix = fmt::format("{} pad{}  \xC2\xB7  ", n, n == 1 ? "" : "s");
        }
        widgets::num(p, ImVec2(W.x1 - 13.0f, top + 14.0f), widgets::kRightCentre,
                     fmt::format("{}{:.0f} MB", prefix, jnum(item, g.download_tab ? "download_mb" : "disk_mb")),
                     pal::kMuted, 9.5f);
        // The bar is 110 wide: a fraction of 0.25 fills 27.5. At 0 only the track is drawn.
        if (const nlohmann::json* e = installing_of(installing, id)) {
            const float frac = float(install_fraction(*e));
            p->AddRectFilled(ImVec2(W.x1 - 123.0f, top + 26.0f), ImVec2(W.x1 - 13.0f, top + 31.0f), col(brw::kTrack), 2.0f);
            if (frac > 0.0f)
                p->AddRectFilled(ImVec2(W.x1 - 123.0f, top + 26.0f), ImVec2(W.x1 - 123.0f + 110.0f * frac, top + 31.0f),
                                 col(pal::kAccent), 2.0f);
        }
        if (resp.clicked) g.selected_kit = id;
        if (resp.double_clicked) act(item);
    }
    p->PopClipRect();
    // While a request is out, the text says so rather than calling the list empty.
    if (items.empty())
        widgets::text(p, ImVec2((W.x0 + W.x1) / 2.0f, (W.y0 + W.y1) / 2.0f), widgets::kCentre,
                      g.kits_pending   ? "Looking\xE2\x80\xA6"
                      : g.download_tab ? "Nothing to download right now. Packs appear here when the library is online."
                                       : "No kits here yet. The Download tab lists packs.",
                      pal::kMuted, 11.5f);
    if (sc.max > 0.0f)
        p->AddRectFilled(ImVec2(W.x1 - 4.0f, sc.thumb_top), ImVec2(W.x1, sc.thumb_top + sc.thumb_height),
                         col(brw::kThumb), 2.0f);
    kit::inner_border(p, W, brw::kWellEdge, 4.0f);
    kit::inner_border(p, {W.x0 - 1.0f, W.y0 - 1.0f, W.x1 + 1.0f, W.y1 + 1.0f}, brw::kWellRim, 5.0f);

    const float F = W.y1 + 8.0f;
    // The footer shows the selected kit if it passes the filter, else, on the Installed tab, the
    // loaded one if listed, else a hint. A selection hidden by the search is kept and returns when
    // the search is cleared.
    const nlohmann::json* shown = nullptr;
    for (const nlohmann::json* it : items)
        if (g.selected_kit && jtext(*it, "id") == *g.selected_kit) {
            shown = it;
            break;
        }
    if (!shown && !g.download_tab && !loaded_kit.empty())
        for (const nlohmann::json* it : items)
            if (jtext(*it, "id") == loaded_kit) {
                shown = it;
                break;
            }
    if (!shown) {
        widgets::text(p, ImVec2(W.x0, F + 14.0f), widgets::kLeftCentre,
                      "Double-click a kit to load it. Credits and licences show here.", pal::kMuted, 11.0f);
    } else {
        const std::string id = jtext(*shown, "id");
        widgets::text(p, ImVec2(W.x0, F + 9.0f), widgets::kLeftCentre, jtext(*shown, "name"), pal::kText, 12.5f);
        widgets::text_clipped(p, {W.x0, F + 19.0f, W.x1 - 140.0f, F + 37.0f}, jtext(*shown, "about"), pal::kWeak, 11.0f);
        const std::string credit = jtext(*shown, "credit"), licence = jtext(*shown, "license");
        // Four cases: credit and licence, credit alone, licence alone with the maker's line, and
        // the maker's line alone.
        const std::string line = !credit.empty() && !licence.empty() ? fmt::format("{}  \xC2\xB7  Licence {}", credit, licence)
                                 : !credit.empty()                   ? credit
                                 : !licence.empty() ? fmt::format("Licence {}  \xC2\xB7  made for Korvane", licence)
                                                    : std::string("Made for Korvane");
        widgets::text_clipped(p, {W.x0, F + 38.0f, W.x1 - 140.0f, F + 56.0f}, line, pal::kMuted, 10.5f);
        // A pack with an install record gets a disabled button, so a click on it sends no second
        // install.
        const bool busy = g.download_tab && installing_of(installing, id);
        const char* text = g.download_tab ? (busy ? "Downloading\xE2\x80\xA6" : "Download")
                           : id == loaded_kit ? "Reload kit"
                                              : "Load kit";
        // The kit's id is part of the button's id, so a press begun on one kit does not carry over
        // to another shown in its place.
        if (wx::button_at({W.x1 - 126.0f, F + 14.0f, W.x1, F + 42.0f}, {"gv_act", id}, text, wx::kNoIcon,
                          wx::Kind::Secondary, !busy)
                .clicked)
            act(*shown);
    }

    // Everything below is the save form, which needs the Installed tab and a loaded kit.
    if (g.download_tab || loaded_kit.empty()) return;
    widgets::caps(p, ImVec2(x0 + 10.0f, y1 - 67.0f), widgets::kLeftCentre, "SAVE AS A KIT", pal::kMuted);
    const Rect field{x0 + 8.0f, y1 - 60.0f, x0 + 148.0f, y1 - 38.0f};
    p->AddRectFilled(ImVec2(field.x0, field.y0), ImVec2(field.x1, field.y1), col(pal::kWell), 3.0f);
    kit::inner_border(p, field, brw::kWellRim, 3.0f);
    ImGui::SetCursorScreenPos(ImVec2(x0 + 8.0f, y1 - 60.0f + 2.0f));
    // A clear frame lets the well drawn above show through as the field's background.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushItemWidth(140.0f);
    ImGui::PushID("gv_save_name");
    char buf[256];
    // The buffer is refilled from save_name every frame and copied back only when the user edits,
    // so save_name is the lasting copy.
    std::snprintf(buf, sizeof buf, "%s", g.save_name.c_str());
    if (ImGui::InputTextWithHint("##name", "Name", buf, sizeof buf)) g.save_name = buf;
    ImGui::PopID();
    ImGui::PopStyleColor();
    ImGui::PopItemWidth();
    const auto trimmed = [](const std::string& s) {
        // "  My kit " has its first other character at 2 and its last at 7, so 6 characters are
        // kept. A text of blanks alone finds none and gives an empty name, which disables the
        // button.
        const auto a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    const std::string name = trimmed(g.save_name);
    if (wx::button_at({x0 + 8.0f, y1 - 32.0f, x0 + 148.0f, y1 - 10.0f}, {"gv_save"}, "Save kit", wx::kNoIcon,
                      wx::Kind::Primary, !name.empty())
            .clicked) {
        // `name` is a copy of its own, so clearing the field leaves it intact for the status line
        // and the request.
        g.save_name.clear();
        // A save can take a while (every sample converted; another process's save into the folder waited for),
        // and its reply replaces this line.
        host.status("Saving kit " + name + "\xE2\x80\xA6", false);
        // The name being saved is noted and the wait notice reset before the request goes out, so
        // each save starts with fresh state.
        g.saving = name;
        g.save_wait_told.reset();
        host.request("gv_save", "gravlok_kit_save", nlohmann::json{{"track", track}, {"name", name}});
    }
}

}  // namespace panels::gravlok
