// The flagship synthesizer's wavetable bank: the table record, spectra and their normalisation, band-limited
// tables built from them, and the process-wide cache that shares each factory table while anybody holds it.
// Depends on core, the records layer (the table names) and, in its sources, the FFT block.
#pragma once

#include <array>
#include <atomic>
#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "dsp/nimb/table_names.h"

namespace dsp::nimb::recipes {
struct UserTable;
}

namespace dsp::nimb::tables {

// Bin k of a spectrum holds harmonic k: the cycle is x(θ) = sum over k of Re X[k] cos kθ - Im X[k] sin kθ.
using Bin = std::complex<float>;
using Spectrum = std::vector<Bin>;

inline constexpr std::size_t kBins = 1024;          // harmonics 0..1023; bin 0 is 0 after normalisation
inline constexpr std::size_t kCycle = 2048;         // samples of one stored cycle
inline constexpr std::size_t kRowLength = 2049;     // the cycle, then a guard sample equal to its first sample
inline constexpr std::size_t kLevels = 21;          // band-limited versions of every frame, half an octave apart
inline constexpr std::size_t kWaveSamples = 16384;  // one cycle as a wave builder writes it
inline constexpr std::size_t kMaxFrames = 256;
inline constexpr std::size_t kNumBuilderTables = 52;

// The highest harmonic of each level: floor(1023 / 2^(level/2)) computed in 32-bit floats, at least 1.
inline constexpr std::array<std::size_t, kLevels> kLevelHarmonics = {
    1023, 723, 511, 361, 255, 180, 127, 90, 63, 45, 31, 22, 15, 11, 7, 5, 3, 2, 1, 1, 1};

// An immutable band-limited wavetable, shared by reference counting and never copied.
struct Table {
    std::vector<float> data;  // frames x kLevels rows of kRowLength samples, level-major
    std::size_t frames = 1;

    // [any thread] The row of one level and frame: kCycle samples and the guard sample.
    const float* row(std::size_t level, std::size_t frame) const noexcept {
        return data.data() + (level * frames + frame) * kRowLength;
    }
};

// How a builder table makes a frame: by adding partials to zeroed bins, or by writing one cycle of
// kWaveSamples samples whose spectrum the bank takes.
enum class Kind { spectrum, wave };

using SpectrumBuilder = void (*)(float t, std::span<Bin> bins);
using WaveBuilder = void (*)(float t, std::span<float> cycle);

// One builder table: exactly one of `spectrum` and `wave` is set, as `kind` says.
struct Def {
    Kind kind;
    SpectrumBuilder spectrum;
    WaveBuilder wave;
    std::string_view name;
    std::string_view category;
    std::string_view about;
    std::size_t frames;
};

// The builder tables, row i being bank index i.
extern const std::array<Def, kNumBuilderTables> DEFS;

// [any thread but an audio one, which takes tables through a Reader] Factory table min(index, 159), shared:
// built on first use, or when every earlier holder has let it go (the table itself is freed once no reader
// holds it either). The cache's lock covers only the slot lookup; the build runs outside it, one builder per table, and a
// second caller for the same table waits for that builder, so a caller for a table that is already alive never
// waits behind another table's build. Building allocates about 10.5 MiB for a 64-frame table and takes
// milliseconds to tenths of seconds: the main thread asks first (the plug-in instance keeps what its
// parameters name), so the audio thread normally finds its tables alive.
std::shared_ptr<const Table> get(std::size_t index);

// What an audio thread plays factory tables through: plain pointers, held in slots that the bank looks at
// before it frees a table. It holds no reference, so the last reference to a table never drops on an audio
// thread: a table whose handles are all let go while a reader holds it is freed by the builder thread once the
// reader holds it no more. Taking, holding and letting go lock nothing, allocate nothing and free nothing.
class Reader {
public:
    static constexpr std::size_t kSlots = 4;

    // [main thread] Registers with the bank (under its lock); every slot empty.
    Reader();
    // [main thread] Lets go of whatever the slots hold.
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // [audio thread] Factory table min(index, 159) when it is alive, then held in `slot` in place of what the
    // slot held; null, with the slot as it was, when it is not alive. Never waits, builds or allocates: a
    // caller that finds nothing keeps what it plays and asks the builder thread (`request`).
    const Table* take(std::size_t slot, std::size_t index) noexcept;
    // [audio thread] Puts a table the caller keeps alive itself (or none) in `slot`, letting go of what it held.
    void hold(std::size_t slot, const Table* table) noexcept;
    // [any thread] Whether a slot holds the table, or it is being taken.
    bool holds(const Table* table) const noexcept;

private:
    std::array<std::atomic<const Table*>, kSlots> held_{};
    std::atomic<const Table*> taking_{nullptr};
};

// [any thread] Whether factory table min(index, 159) is alive for readers to take.
bool alive(std::size_t index) noexcept;

// [audio thread] Asks the bank's builder thread for factory table min(index, 159) and returns at once. The
// builder keeps what it built alive for a few seconds, and for as long as a reader holds it, so that a reader
// picks it up. The thread starts with the first `get`, which the flagship processor's construction makes.
void request(std::size_t index) noexcept;

// [main thread] Stops the builder thread and waits for it (a build under way finishes first); the tables it
// held are let go. The next `get` starts it again. The bundle calls it when the host unloads it.
void stop_builder();

// [main thread] A new table made from a user wavetable document; never cached.
std::shared_ptr<const Table> get_user(const recipes::UserTable& user);

// [any thread] The normalised spectra of every frame of factory table index (below 160).
std::vector<Spectrum> factory_spectra(std::size_t index);

// [any thread] The normalised spectrum of factory table index at frame position t (0..1).
Spectrum spectrum(std::size_t index, float t);

// [any thread] The spectrum cut or zero-extended to kBins bins, bin 0 cleared, and scaled so that the frame
// plays at peak 1 up to a crest factor of 4, at rms 0.25 up to 14, at peak 3.5 beyond. A silent spectrum
// (peak below 1e-9) becomes a sine of amplitude 1 at harmonic 1.
Spectrum normalise(Spectrum bins);

// [any thread] The band-limited table of the spectra, one frame each (1..256 frames; none gives one silent
// frame). Bins from kBins on are not read; a shorter spectrum's missing harmonics are silent.
Table build(std::span<const Spectrum> spectra);

}  // namespace dsp::nimb::tables
