/*
 * Works out what the panel shows without drawing anything: where its parts go, how levels, notes
 * and frequencies map to pixels, colours and text, and the status line. The functions hold no
 * state; callers pass in the meter value or buffer to work on. layout_of comes first in a frame,
 * and field_cell relies on its result. Raw tap frames pass through frames, then lev, then
 * meter_step to become bar heights, while axis_x is shared by the bars and the grid.
 */
#include "panels/dravi/ui_state.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "dsp/tune/scale.h"

namespace panels::dravi {

std::optional<std::string> Session::track_name(std::string_view id) const {
    for (const Track& t : tracks)
        if (t.id == id) return t.name;
    return std::nullopt;
}

Layout layout_of(const Rect& r) {
    Layout l;
    const float width = r.x1 - r.x0, height = r.y1 - r.y0;
    l.wide = width >= 780.0f;
    l.tall = height >= 400.0f;
    l.pad = l.wide ? 16.0f : 10.0f;
    l.left = r.x0 + l.pad;
    l.top = r.y0 + l.pad;
    l.right = r.x1 - l.pad;
    l.bottom = r.y1 - l.pad;
    l.header = l.tall ? 30.0f : 20.0f;
    l.knob = l.wide ? 44.0f : 30.0f;
    // The steps build on each other: the row count needs the left and right edges, the anchor
    // needs the row count, and the display needs the anchor.
    l.two_field_rows = l.wide && l.tall && (l.right - (l.left + 376.0f)) / float(kFieldCount) < kOneRowFieldCell;
    l.anchor = (l.wide && l.tall) ? l.bottom - 96.0f - (l.two_field_rows ? kFieldRow : 0.0f)
               : l.wide           ? l.bottom - 44.0f
                                  : l.bottom - 30.0f;
    // The wide form keeps 164 pixels at the right for the notes grid. The display ends 12 pixels
    // above the controls row, which starts at anchor - 84.
    l.display = {l.left, l.top + l.header, l.wide ? l.right - 164.0f : l.right, l.anchor - 96.0f};
    return l;
}

FieldCell field_cell(const Layout& L, std::size_t i) {
    const float x2 = L.left + 376.0f;
    if (!L.two_field_rows) {
        const float c = (L.right - x2) / float(kFieldCount);
        return {x2 + c * float(i), L.bottom - kFieldRow, c};
    }
    // With 11 fields this puts six above and five below. Both rows use the upper row's cell width,
    // so the columns line up.
    constexpr std::size_t kUpper = (kFieldCount + 1) / 2;
    const float c = (L.right - x2) / float(kUpper);
    const bool upper = i < kUpper;
    return {x2 + c * float(upper ? i : i - kUpper), L.bottom - kFieldRow * (upper ? 2.0f : 1.0f), c};
}

float lev(float amplitude) {
    // The floor keeps the logarithm finite at zero. The scale runs from -60 dB at 0 to 0 dB at 1:
    // an amplitude of 0.1 is -20 dB and gives 0.667.
    const float db = 20.0f * std::log10(std::max(amplitude, 1e-6f));
    return std::clamp((db + 60.0f) / 60.0f, 0.0f, 1.0f);
}

float meter_step(float meter, float level, float dt) {
    // Rises are immediate and falls gradual: at 60 frames a second a meter at 1 over silence drops
    // to about 0.767 in one frame. The cap on the factor stops long frames from overshooting the
    // level.
    if (level > meter) return level;
    return meter + (level - meter) * std::min(14.0f * dt, 1.0f);
}

Rgb run_color(float t) {
    static constexpr std::array<std::array<float, 3>, 4> kStops{
        {{123, 97, 242}, {217, 106, 216}, {240, 154, 180}, {111, 227, 204}}};
    // Written as a negation so that NaN also becomes 0.
    if (!(t >= 0.0f)) t = 0.0f;
    t = std::min(t, 1.0f) * 3.0f;
    // Capped at 2 so that t = 1 blends fully into the last stop and does not read past it. For t =
    // 0.5, s is 1 and f is 0.5, giving 229, 130, 198.
    const int s = std::min(int(std::floor(t)), 2);
    const float f = t - float(s);
    const auto ch = [&](int c) {
        const float v = kStops[std::size_t(s)][std::size_t(c)] +
                        (kStops[std::size_t(s) + 1][std::size_t(c)] - kStops[std::size_t(s)][std::size_t(c)]) * f;
        return std::uint8_t(std::clamp(std::round(v), 0.0f, 255.0f));
    };
    return {ch(0), ch(1), ch(2), 255};
}

std::string note_name(float note) {
    if (!std::isfinite(note)) return {};
    const long n = std::lround(note);  // halves away from zero
    const long pc = ((n % 12) + 12) % 12;
    // Floor keeps negative notes in the right octave: 60 gives octave 4, and -1 gives class 11 in
    // octave -2.
    const long octave = long(std::floor(double(n) / 12.0)) - 1;
    return fmt::format("{}{}", kNoteNames[std::size_t(pc)], octave);
}

std::size_t band_count(std::optional<float> tap_bands, double param) {
    double start = 8.0;
    if (tap_bands) start = std::clamp(std::isfinite(*tap_bands) ? std::trunc(double(*tap_bands)) : 8.0, 8.0, 32.0);
    const double p = std::isfinite(param) ? std::round(param) : 0.0;
    double count = std::min(std::max(start, p), 32.0);
    // A tap that reports 8 or more bands overrides the parameter; below that, or NaN, the
    // parameter decides. A tap of 16 with a parameter of 20 gives 16, a tap of 0 gives 20.
    if (tap_bands && *tap_bands >= 8.0f) count = std::min(std::trunc(double(*tap_bands)), 32.0);
    return std::size_t(count);
}

void frames(const dsp::tap::TapRing& ring, std::size_t n, std::vector<float>& buffer) {
    // The writer may be partway through a frame. Those extra samples are fetched too and then cut
    // off the end, so the buffer starts on band 0 and holds whole frames.
    const std::size_t partial = std::size_t(ring.written() % kBands);
    buffer.assign(n * kBands + partial, 0.0f);
    ring.latest(buffer);
    buffer.resize(n * kBands);
}

float axis_x(double f, double lo, double hi, float x0, float W) {
    // Equal ratios take equal widths: between 100 and 10000, 1000 lies in the middle. Values
    // outside may pass the ends by 8 % of the width at most.
    return x0 + W * float(std::clamp(std::log(f / lo) / std::log(hi / lo), -0.08, 1.08));
}

std::array<Bar, kBands> bars(std::size_t count, double lo, double hi, double formant, float x0, float W) {
    std::array<Bar, kBands> out{};
    count = std::min(std::max<std::size_t>(count, 1), kBands);
    const float half = std::max(W / float(count) - 2.0f, 2.0f) / 2.0f;
    const double shift = std::pow(2.0, formant / 12.0);
    for (std::size_t b = 0; b < count; ++b) {
        // Band centres are evenly spaced in pitch: with 8 bands from 100 to 10000 the first is
        // near 133 Hz. A formant of 12 doubles the second position's frequency.
        const double fb = lo * std::pow(hi / lo, (double(b) + 0.5) / double(count));
        out[b] = {axis_x(fb, lo, hi, x0, W), axis_x(fb * shift, lo, hi, x0, W), half};
    }
    return out;
}

bool sidechain_speaks(int carrier, const Session* session) {
    return carrier != 0 && (!session || session->carrier.has_value());
}

namespace {

std::string lower(std::string_view s) {
    // The cast matters because tolower is undefined for negative char values.
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string status_sentence(const StatusInputs& in) {
    const Session* s = in.session;
    // Tested first; with a session it also guarantees the carrier id that is dereferenced below.
    if (sidechain_speaks(in.carrier, s)) {
        if (!s) return "The sidechain input speaks the words";
        return fmt::format("{} speaks the words", s->track_name(*s->carrier).value_or("?"));
    }
    if (in.carrier != 0) return "No carrier track picked: the synth is standing in";
    const std::string_view key = kNoteNames[in.key % 12];
    const std::string scale = lower(dsp::tune::scales()[std::min(in.scale, kPanelScales - 1)].display);
    switch (in.notes) {
        case kMelody: {
            static constexpr std::array<std::string_view, 6> kPlural{"", "Octaves", "Fifths", "Triads", "Sevenths",
                                                                     "Open chords"};
            // Returning here keeps the empty first entry of the table out of the sentence.
            if (in.chord <= 0) return "One note on the sung melody";
            return fmt::format("{} on every sung note, from {} {}", kPlural[std::size_t(std::min(in.chord, 5))], key,
                               scale);
        }
        case kHold: return fmt::format("One held chord on {}", note_name(float(in.root)));
        case kMidi:
            if (!s) return "Plays the notes the host sends it";
            // If the chosen track is no longer in the list, the lookup fails and the sentence for
            // live playing is used.
            if (s->notes)
                if (const auto name = s->track_name(*s->notes)) return fmt::format("Plays the notes of {}", *name);
            return "Plays what you play: arm the track and hold a chord";
        default: return fmt::format("Chords from {} {} that move only when the melody leaves them", key, scale);
    }
}

std::string_view maker_url() noexcept { return KORVANE_MAKER_URL; }

}  // namespace panels::dravi
