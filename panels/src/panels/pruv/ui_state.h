// The vocal slice panel's own state, kept by the editor between frames, and the pure parts of its frame: the
// layout of a rectangle, the cut strip's grid, the summary line, dropped-file matching, the cut-mode choices and
// the tint of a flashing pad. Depends on the instrument's state type and the theme's colours.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dsp/pruv/state.h"
#include "panels/host/link.h"
#include "panels/theme/theme.h"

namespace panels::pruv {

using Rect = host::Rect;
using theme::Rgb;

inline constexpr Rgb kBackground{11, 13, 16};
inline constexpr Rgb kBox{18, 21, 26};
inline constexpr Rgb kBand{32, 37, 45};  // hovered button, divider, waveform outline, cut bands
inline constexpr Rgb kLine{51, 58, 69};
inline constexpr Rgb kAccent{255, 122, 61};
inline constexpr Rgb kGrey{90, 98, 110};
inline constexpr Rgb kWeak{147, 155, 167};
inline constexpr Rgb kBright{236, 239, 242};
inline constexpr Rgb kKnob{248, 163, 124};
inline constexpr Rgb kWaveIn{127, 139, 153};
inline constexpr Rgb kMarker = kWeak;  // the pads' markers (REV): 4.5:1 on an unlit pad
inline constexpr Rgb kDark{11, 13, 16};  // pad texts over a bright flash

// The overview of the present source.
struct Waveform {
    std::string path;
    std::vector<std::pair<float, float>> columns;  // (minimum, maximum)
    double seconds = 0.0;
};

struct PruvUi {
    std::string model_id;
    std::vector<float> flash;              // 0..1 per cut
    std::optional<Waveform> waveform;
    std::optional<std::string> cutting;    // the file being cut, or "re-cut"
    // A source whose overview failed, and why: asked again every kRetrySeconds (the file may come back), and
    // at once when it changes.
    std::optional<std::string> unloadable;
    std::string unloadable_why;
    float retry_in = 0.0f;  // seconds until the next try
};

inline constexpr float kRetrySeconds = 2.0f;

// Keymaps of the "keymap" parameter.
enum Keymap : int { kSplit = 0, kSlices = 1, kKeys = 2 };

inline constexpr std::size_t kOverviewColumns = 1200;
inline constexpr std::string_view kPickKey = "pruv_pick";
inline constexpr std::string_view kCutKey = "pruv_cut";

// Where everything sits for one rectangle.
struct Layout {
    bool wide = false;
    float m = 0, knob = 0, bottom_row = 0, open_w = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float kt = 0;          // knob row top
    float sb = 0, h = 0;   // cut strip bottom and height
    float wt = 0, wb = 0;  // waveform box top and bottom
};

// [any thread] The layout: wide from 780 points across.
Layout layout_of(const Rect& r);

// The cut strip's grid for n pads.
struct StripGrid {
    int columns = 8, rows = 0;
    float pad_w = 0, pad_h = 0;
};
// [any thread] Columns 8 up to 8 cuts, n from 9 to 16, else max(ceil(n / 2), 12).
StripGrid strip_grid(std::size_t n, float width, float height);

// [any thread] The note name of a sung pitch ("C4" for 60), rounded halves away from zero.
std::string note_of(float pitch);

// [any thread] The header's summary line.
std::string summary(const dsp::pruv::State& state, int keymap, std::size_t selected, double split);

// [any thread] Whether a path names an audio file the panel cuts (its lower-cased end is .wav, .aif, .aiff,
// .flac, .mp3, .ogg or .m4a).
bool is_audio_path(std::string_view path);
// [any thread] The last component of a path, invalid UTF-8 replaced; empty when it has none.
std::string file_label(std::string_view path);

// The cut-mode dropdown's entry for a state's mode, and the request a choice sends.
std::size_t how_entry(std::string_view how);
struct Recut {
    std::string_view how;
    double grid = 0.5;
};
Recut recut_of(std::size_t entry);

// [any thread] A pad's fill for a flash level g (already scaled): from the box fill toward the accent.
Rgb pad_fill(float g);

// [any thread] The flash level after a frame: the hit when it exceeds the old level, else decayed by 2.5 per
// second down to 0.
float flash_step(float old, float hit, float dt);

}  // namespace panels::pruv
