/*
 * Pure helpers that turn a rectangle, a slice state, a path or a flash level into the values a
 * frame draws, keeping nothing between calls. The summary line builds its note names through the
 * two name helpers, one for sung pitches and one for keys. The dropdown index links the last mode
 * helpers: one maps a mode to an entry, the other an entry to a request.
 */
#include "panels/pruv/ui_state.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "core/utf8.h"
#include "dsp/pruv/slicer.h"
#include "panels/kit/fmt.h"

namespace panels::pruv {

Layout layout_of(const Rect& r) {
    Layout l;
    l.wide = (r.x1 - r.x0) >= 780.0f;
    l.m = l.wide ? 16.0f : 10.0f;
    l.knob = l.wide ? 40.0f : 30.0f;
    l.bottom_row = l.wide ? 48.0f : 0.0f;
    l.open_w = l.wide ? 220.0f : 150.0f;
    l.x0 = r.x0 + l.m;
    l.y0 = r.y0 + l.m;
    l.x1 = r.x1 - l.m;
    l.y1 = r.y1 - l.m;
    // Rows stack upward from the bottom edge. For 800 by 600 at the origin, kt is 452, sb 408, wt
    // 44, h is capped at 120 and wb is 278.
    l.kt = l.y1 - l.bottom_row - l.knob - 44.0f;
    l.sb = l.kt - 44.0f;
    l.wt = l.y0 + 28.0f;
    l.h = std::clamp(0.42f * (l.sb - l.wt), 44.0f, 120.0f);
    l.wb = l.sb - l.h - 10.0f;
    return l;
}

StripGrid strip_grid(std::size_t n, float width, float height) {
    StripGrid g;
    if (n <= 8)
        g.columns = 8;
    else if (n <= 16)
        g.columns = int(n);
    else
        g.columns = std::max(int((n + 1) / 2), 12);
    // Rounds up: 17 cuts take 12 columns and 2 rows. With no cuts rows is 0, hence the floor of 1
    // in pad_h's divisor.
    g.rows = int((n + std::size_t(g.columns) - 1) / std::size_t(g.columns));
    g.pad_w = (width - 4.0f * float(g.columns - 1)) / float(g.columns);
    g.pad_h = (height - 4.0f * float(std::max(g.rows, 1) - 1)) / float(std::max(g.rows, 1));
    return g;
}

std::string note_of(float pitch) { return dsp::pruv::note_name(pitch); }

namespace {

std::string key_name(double key) {
    // Clamped before the narrowing cast, which would otherwise wrap keys past 255.
    const double k = std::clamp(std::round(key), 0.0, 127.0);
    return kit::note_name(std::uint8_t(k));
}

}  // namespace

std::string summary(const dsp::pruv::State& state, int keymap, std::size_t selected, double split) {
    const std::size_t n = state.slices.size();
    if (n == 0) return "Open or drop a recording to cut it into a playable instrument";
    std::string sung;
    // The bounds test must precede the indexing.
    if (selected < n && state.slices[selected].pitch)
        sung = fmt::format(" (sung {})", note_of(*state.slices[selected].pitch));
    switch (keymap) {
        case kSplit:
            // Pads start at key 36, so 8 cuts end at 43.
            return fmt::format("{} cuts of {}. Pads {}\xE2\x80\x93{} pick a cut, keys from {} play cut {}{}", n,
                               state.from, "C2", key_name(35.0 + double(n)), key_name(split), selected + 1, sung);
        case kSlices: return fmt::format("{} cuts of {}, one per key from {}", n, state.from, "C2");
        default: return fmt::format("Cut {} of {}{} across the whole keyboard", selected + 1, state.from, sung);
    }
}

bool is_audio_path(std::string_view path) {
    std::string lower(path);
    // Passing a negative char to tolower is undefined, so bytes above 127 go through unsigned
    // char.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* ext : {"wav", "aif", "aiff", "flac", "mp3", "ogg", "m4a"}) {
        const std::string suffix = fmt::format(".{}", ext);
        if (lower.size() >= suffix.size() && lower.ends_with(suffix)) return true;
    }
    return false;
}

std::string file_label(std::string_view path) {
    const std::filesystem::path p{std::string(path)};
    return core::lossy_utf8(p.filename().string());
}

std::size_t how_entry(std::string_view how) {
    if (how == "grid") return 2;
    if (how == "transients") return 1;
    // Other modes share entry 0, which recut_of turns into notes.
    return 0;
}

Recut recut_of(std::size_t entry) {
    switch (entry) {
        case 1: return {"transients", 0.5};
        case 2: return {"grid", 0.5};
        case 3: return {"grid", 0.25};
        default: return {"notes", 0.5};
    }
}

Rgb pad_fill(float g) {
    const auto ch = [&](float base, float span) {
        return std::uint8_t(std::clamp(std::round(base + span * g), 0.0f, 255.0f));
    };
    // Each base plus span runs from kBox to kAccent, so change them together; g = 0.5 gives 137,
    // 72, 44.
    return {ch(18, 237), ch(21, 101), ch(26, 35), 255};
}

// A full flash fades in 0.4 seconds.
float flash_step(float old, float hit, float dt) { return hit > old ? hit : std::max(old - 2.5f * dt, 0.0f); }

}  // namespace panels::pruv
