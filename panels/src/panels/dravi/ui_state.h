// The vocoder panel's own state and the pure parts of its frame: the layout of a rectangle, the session view a
// multi-track host hands it, the status sentence, the band count, the meter law, the band gradient, note names
// and the reading of whole 32-value frames from a tap ring. Depends on the meter tap and the theme's colours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/tap/tap_ring.h"
#include "panels/host/link.h"
#include "panels/theme/theme.h"

namespace panels::dravi {

using Rect = host::Rect;
using theme::Rgb;

inline constexpr Rgb kBackground{7, 10, 18};
inline constexpr Rgb kDisplay{12, 17, 29};
inline constexpr Rgb kBorder{26, 34, 51};
inline constexpr Rgb kMidLine{42, 54, 77};
inline constexpr Rgb kGridLine{21, 27, 41, 204};
inline constexpr Rgb kTitle{230, 234, 242};
inline constexpr Rgb kSecondary{140, 151, 171};
inline constexpr Rgb kDim{86, 97, 118};
inline constexpr Rgb kAccent{238, 143, 198};
inline constexpr Rgb kFormant{217, 106, 216};
inline constexpr Rgb kSung{185, 196, 216};
inline constexpr Rgb kGate{88, 185, 138};
inline constexpr Rgb kConsonant{111, 227, 204};
inline constexpr Rgb kVoiceLabel{129, 137, 151, 178};
inline constexpr Rgb kCarrierLabel{196, 97, 192, 229};
inline constexpr Rgb kInKey{18, 25, 41};

inline constexpr std::size_t kBands = 32;

// Tap values of the vocoder the panel reads.
inline constexpr std::size_t kSlotBands = 0, kSlotSung = 1, kSlotPlayed = 2, kSlotClasses = 3, kSlotConsonant = 4,
                             kSlotGate = 7;

struct DraviUi {
    std::string track;
    std::vector<float> scratch;
    std::array<float, kBands> voice{};
    std::array<float, kBands> carrier{};
    float held = 0.0f;
    float hold = 0.0f;  // seconds the held note still shows
};

// A multi-track host's view for the panel: the project's key and scale, its tracks, which ones feed the carrier
// and the notes. The plug-in editor has none.
struct Track {
    std::string id, name;
    bool notes = false;  // carries MIDI notes
};
struct Session {
    std::string key, scale;  // the project's key and scale names
    std::vector<Track> tracks;
    std::string own;                      // the panel's own track id
    std::optional<std::string> carrier;  // the track chosen as carrier
    std::optional<std::string> notes;    // the track chosen for notes
    // The name of the first track with the id; none when no track has it.
    std::optional<std::string> track_name(std::string_view id) const;
};

inline constexpr std::array<std::string_view, 12> kNoteNames{"C", "C#", "D", "D#", "E", "F",
                                                             "F#", "G", "G#", "A", "A#", "B"};
inline constexpr std::array<std::string_view, 6> kChords{"Unison", "Octave", "Fifth", "Triad", "Seventh", "Open"};
inline constexpr std::array<std::string_view, 4> kNoteSources{"Melody", "Hold chord", "MIDI", "Harmony"};
// The notes switch's labels where a name would not fit its segment whole.
inline constexpr std::array<std::string_view, 4> kNoteSourcesShort{"Melody", "Hold", "MIDI", "Auto"};
inline constexpr std::array<std::string_view, 4> kWaves{"Saw", "Square", "Pulse", "Super"};
inline constexpr std::array<std::string_view, 5> kOctaves{"-2", "-1", "0", "+1", "+2"};
inline constexpr std::size_t kPanelScales = 13;

// Note sources of the `notes` parameter.
enum Notes : int { kMelody = 0, kHold = 1, kMidi = 2, kHarmony = 3 };

struct Layout {
    bool wide = false, tall = false;
    bool two_field_rows = false;  // the bottom row's value fields take two rows
    float pad = 0, left = 0, top = 0, right = 0, bottom = 0;
    float header = 0, knob = 0, anchor = 0;
    Rect display;  // the band display
};
// [any thread] The layout of a rectangle: wide from 780 across, tall from 400 high. A wide and tall layout whose
// value fields would get cells narrower than kOneRowFieldCell in one row puts them in two (the knob row and
// everything above it move up by one row).
Layout layout_of(const Rect& r);

inline constexpr std::size_t kFieldCount = 11;
inline constexpr float kOneRowFieldCell = 57.0f;  // the default editor's cells: 1040 points across
inline constexpr float kFieldRow = 34.0f;         // a caps label over a 22-point field
// Where value field i (0..10) of the bottom rows sits: its cell's left, top and width (the field is 6 points
// narrower, under a 12-point label). In two rows the first six fields take the upper row, in the same columns.
struct FieldCell {
    float x = 0, y = 0, w = 0;
};
FieldCell field_cell(const Layout& L, std::size_t i);

// [any thread] The colour at a premultiplied alpha of 0..255.
inline Rgb premul(Rgb c, int a) { return theme::alpha(Rgb{c.r, c.g, c.b, 255}, (float(a) + 0.5f) / 255.0f); }

// [any thread] A 60 dB scale of an amplitude onto 0..1.
float lev(float amplitude);
// [any thread] A meter after one frame: a higher level at once, else toward it by min(14 dt, 1).
float meter_step(float meter, float level, float dt);
// [any thread] The band gradient at t (clamped to 0..1), opaque.
Rgb run_color(float t);
// [any thread] The note rounded halves away from zero, as name and octave ("C4" for 60).
std::string note_name(float note);
// [any thread] The bands the display shows: the tap's count when it holds one (8 or more), else the
// parameter's, never below 8 and never above 32.
std::size_t band_count(std::optional<float> tap_bands, double param);
// [any thread] Fills `buffer` with the last n complete 32-value frames of the ring, oldest first (zeros in
// front when fewer were written); a frame being written is left out.
void frames(const dsp::tap::TapRing& ring, std::size_t n, std::vector<float>& buffer);

// Where each band's bars sit on the display's frequency axis (x0 .. x0 + W, log from lo to hi, clamped to
// -8 % .. 108 %): the voice bar at the band's centre, the carrier bar moved by the formant shift; both
// `half` wide on each side.
struct Bar {
    float voice_x = 0, carrier_x = 0, half = 0;
};
float axis_x(double f, double lo, double hi, float x0, float W);
std::array<Bar, kBands> bars(std::size_t count, double lo, double hi, double formant, float x0, float W);

// What the status sentence depends on.
struct StatusInputs {
    int carrier = 0, notes = 0, chord = 0;
    std::size_t key = 0, scale = 0;
    double root = 48.0;
    const Session* session = nullptr;
};
// [any thread] Whether the sidechain (or the session's carrier track) speaks the words.
bool sidechain_speaks(int carrier, const Session* session);
// [any thread] The header's sentence.
std::string status_sentence(const StatusInputs& in);

// [any thread] The address behind the "Open in Korvane" link.
std::string_view maker_url() noexcept;

}  // namespace panels::dravi
