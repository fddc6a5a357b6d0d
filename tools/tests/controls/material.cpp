// The players' test material, written once per process into a folder of its own.
#include "material.h"

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <mutex>
#include <numbers>
#include <system_error>

#include <nlohmann/json.hpp>

#include "assets/write_wav.h"
#include "dsp/factory.h"
#include "state.h"
#include "support/signal.h"
#include "toskel/rig/rig.h"

namespace controls::material {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Frame counts written as plain numbers in this file assume this rate: 48000 is one second, 24000
// half a second, 960 is 20 ms. Changing the rate means changing them too, along with the loop
// points.
constexpr double kFileRate = 48000.0;

// A sine starting at phase zero. The frame count is truncated to a whole number, so 0.5 s gives
// 24000 frames.
std::vector<float> tone(double hz, double seconds, float amp) {
    std::vector<float> x(std::size_t(seconds * kFileRate));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = amp * float(std::sin(2 * std::numbers::pi * hz * double(i) / kFileRate));
    return x;
}

// Shapes seeded noise into a percussive sound by multiplying it with a short linear attack and an
// exponential decay.
std::vector<float> hit(double seconds, float amp, unsigned seed) {
    std::vector<float> x = korvane_test::noise(std::size_t(seconds * kFileRate), amp, seed);
    // Decay per frame, chosen so the factor is 1/1000 (60 dB down) after 0.3 s: at frame 14400,
    // exp(-k * 14400) = exp(-ln 1000) = 0.001. A 0.4 s hit ends about 80 dB down.
    const double k = std::log(1000.0) / (0.3 * kFileRate);
    // The ramp rises from 0 to 1 over the first 48 frames (1 ms), so the file starts at zero
    // instead of jumping straight to full level.
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] *= float(std::min(1.0, double(i) / 48.0) * std::exp(-k * double(i)));
    return x;
}

// Writes a mono file, or a two-channel one when `right` has samples. Parent folders are made here,
// so callers need no set-up, and a failed write throws instead of leaving a test to run without
// its sound.
void wav(const fs::path& file, const std::vector<float>& x, const std::vector<float>& right = {}) {
    fs::create_directories(file.parent_path());
    std::vector<std::vector<float>> channels{x};
    if (!right.empty()) channels.push_back(right);
    if (!assets::write_wav(file.string(), channels, 24, kFileRate).ok())
        throw std::runtime_error("cannot write " + file.string());
}

// Creates the parent folder first because std::ofstream does not create directories. The JSON is
// indented by one space per level.
void text(const fs::path& file, const json& doc) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << doc.dump(1);
}

// Writes the samples and then the kit.json that refers to them by paths relative to the kit
// folder. Each noise has its own seed.
void write_kit(const fs::path& kit) {
    wav(kit / "samples" / "tone.wav", tone(kToneHz, 1.0, 0.5f));
    wav(kit / "samples" / "noise.wav", korvane_test::noise(48000, 0.3f, 3));
    wav(kit / "samples" / "hit.wav", hit(0.4, 0.8f, 4));
    wav(kit / "samples" / "high.wav", tone(3 * kToneHz, 1.0, 0.5f));
    wav(kit / "samples" / "stereo.wav", tone(kToneHz, 1.0, 0.5f), korvane_test::noise(48000, 0.3f, 9));
    // One layer over velocities 1 to 127 with a single round robin. The nested braces matter:
    // nlohmann reads a list as an object only when every element is a pair starting with a string,
    // so the extra pair around a layer or a round robin is what makes it an array.
    const auto pad = [](int note, const char* name, const char* file) {
        const std::string path = std::string("samples/") + file;
        return json{{"note", note},
                    {"name", name},
                    {"layers", {{{"vel", {1, 127}}, {"rr", {{{"files", {{"close", path}, {"room", path}}}}}}}}}};
    };
    // One round-robin entry on its own, for the pads below that need more than one layer or more
    // than one round robin.
    const auto files = [](const char* file) {
        const std::string path = std::string("samples/") + file;
        return json{{"files", {{"close", path}, {"room", path}}}};
    };
    // The tone below velocity 64 and the noise from it; the tone as the first round robin, the noise the second.
    const json layered{{"note", kLayeredPad},
                       {"name", "Layered"},
                       {"layers",
                        {{{"vel", {1, 63}}, {"rr", {files("tone.wav")}}},
                         {{"vel", {64, 127}}, {"rr", {files("noise.wav")}}}}}};
    const json robin{{"note", kRobinPad},
                     {"name", "Robin"},
                     {"layers", {{{"vel", {1, 127}}, {"rr", {files("tone.wav"), files("noise.wav")}}}}}};
    text(kit / "kit.json", json{{"name", "Controls"},
                                {"mics", {"close", "room"}},
                                {"pads",
                                 {pad(kTonePad, "Tone", "tone.wav"), pad(kNoisePad, "Noise", "noise.wav"),
                                  pad(kHitPad, "Hit", "hit.wav"), pad(kHighPad, "High", "high.wav"), layered, robin,
                                  pad(kStereoPad, "Stereo", "stereo.wav")}}});
}

// Joins three pieces of 24000 frames, so the cuts fall at 0.5 and 1.0 s. The slice times in
// pruv_state() repeat these lengths and must change with them.
void write_pruv(const fs::path& dir) {
    std::vector<float> x = tone(kToneHz, 0.5, 0.5f);
    const std::vector<float> n = korvane_test::noise(24000, 0.3f, 5), h = hit(0.5, 0.8f, 6);
    x.insert(x.end(), n.begin(), n.end());
    x.insert(x.end(), h.begin(), h.end());
    wav(dir / "source.wav", x);
    wav(dir / "stereo.wav", tone(kToneHz, 0.5, 0.5f), korvane_test::noise(24000, 0.3f, 13));
}

// Both outputs of a zone have their own file, so a test can tell them apart by sound. Root 57 is
// the MIDI note of 220 Hz, the pitch of di.wav.
void write_sampled(const fs::path& dir) {
    wav(dir / "di.wav", tone(kToneHz, 1.0, 0.5f));
    wav(dir / "amp.wav", korvane_test::noise(48000, 0.3f, 7));
    wav(dir / "release.wav", hit(0.4, 0.5f, 8));
    // `loop` is a start and end in frames; when it is left out, the sample has no "loop_frames"
    // key at all. The looped articulation passes 2400 and 7200, which at 48 kHz are 0.05 and 0.15
    // s.
    const auto zone = [](const char* di, const char* amp, json loop = nullptr) {
        json sample{{"files", {{"di", di}, {"amp", amp}}}};
        if (!loop.is_null()) sample["loop_frames"] = loop;
        return json{{"root", 57}, {"keys", {0, 127}}, {"layers", {{{"vel", {1, 127}}, {"rr", {sample}}}}}};
    };
    // The looped sustain loops 0.05 to 0.15 s (22 whole cycles of the sine).
    text(dir / "instrument.json",
         json{{"format", 1},
              {"name", "Controls"},
              {"outputs", {"di", "amp"}},
              {"articulations",
               {{{"id", "sustain"}, {"kind", "sustain"}, {"zones", {zone("di.wav", "amp.wav")}}},
                {{"id", "looped"}, {"kind", "sustain"}, {"zones", {zone("di.wav", "amp.wav", {2400, 7200})}}},
                {{"id", "oneshot"}, {"kind", "oneshot"}, {"zones", {zone("di.wav", "amp.wav")}}},
                {{"id", "release"}, {"kind", "release"}, {"zones", {zone("release.wav", "release.wav")}}}}}});
}

// A two-string instrument: A (open 45) plays noise, E (open 52) a pluck (20 ms of noise) and then a 220 Hz sine;
// both zones are rooted at 57 (fret 12 and fret 5). Moving the hand three frets or more plays fret noise; a
// released note plays a noise hit.
void write_fretted(const fs::path& dir) {
    std::vector<float> pluck = tone(kToneHz, 1.0, 0.5f);
    const std::vector<float> n = korvane_test::noise(960, 0.5f, 10);
    // The noise is added to the sine, not put before it, so the pitch is present from the first
    // frame. It must not be longer than the tone: here it is 960 frames against 48000.
    for (std::size_t i = 0; i < n.size(); ++i) pluck[i] += n[i];
    wav(dir / "pluck.wav", pluck);
    wav(dir / "noise.wav", korvane_test::noise(48000, 0.3f, 11));
    wav(dir / "release.wav", hit(0.4, 0.5f, 12));
    // `string` counts from zero in the order of the "strings" list below: 0 is A, 1 is E. The fret
    // must agree with the root: 45 + 12 and 52 + 5 both give 57.
    const auto zone = [](int string, int fret, const char* file) {
        return json{{"root", 57},
                    {"keys", {40, 90}},
                    {"position", {{"string", string}, {"fret", fret}}},
                    {"layers", {{{"vel", {1, 127}}, {"rr", {{{"files", {{"main", file}}}}}}}}}};
    };
    const json fret_noise{{"root", 57},
                          {"keys", {0, 127}},
                          {"layers", {{{"vel", {1, 127}}, {"rr", {{{"files", {{"main", "noise.wav"}}}}}}}}}};
    // The release zone differs from the fret noise only in its file, so it is a copy with that one
    // path replaced.
    json release = fret_noise;
    release["layers"][0]["rr"][0]["files"]["main"] = "release.wav";
    text(dir / "instrument.json",
         json{{"format", 1},
              {"name", "Fretted"},
              {"profile", "fretted"},
              {"fretted", {{"strings", {{{"name", "A"}, {"open", 45}}, {{"name", "E"}, {"open", 52}}}}, {"frets", 24}}},
              {"articulations",
               {{{"id", "sustain"},
                 {"kind", "sustain"},
                 {"zones", {zone(0, 12, "noise.wav"), zone(1, 5, "pluck.wav")}}},
                {{"id", "fret"}, {"kind", "noise"}, {"on", "shift"}, {"zones", {fret_noise}}},
                {{"id", "release"}, {"kind", "release"}, {"zones", {release}}}}}});
}

// Removes the folder at exit when this process wrote it.
struct Remover {
    // Stays false in a process that only asks for paths, which then removes nothing.
    bool made = false;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    ~Remover() {
        std::error_code ec;
        if (made) fs::remove_all(folder(), ec);
    }
};

}  // namespace

// The process id keeps test processes running at the same time out of each other's files. Calling
// this creates nothing on disk.
fs::path folder() { return fs::temp_directory_path() / ("korvane-controls-" + std::to_string(::getpid())); }

// Nothing is written when the stimulus is built, only when its function runs. The statics inside
// the lambda are shared by every stimulus made here, so a part used by many rows is written once.
Stimulus silence_with(Part part, double seconds) {
    return {"silence", [=] {
                static Remover remover;
                // One flag per Part, indexed by its enum value; a new Part needs a larger array as
                // well as a case below.
                static std::once_flag once[3];
                // If writing throws, the flag stays unset and the next stimulus for this part
                // tries again.
                std::call_once(once[std::size_t(part)], [part] {
                    // Set before writing, so a folder left half written by an exception is still
                    // removed at exit.
                    remover.made = true;
                    switch (part) {
                        case Part::kit: write_kit(folder() / "kit"); break;
                        case Part::pruv: write_pruv(folder() / "pruv"); break;
                        case Part::instruments:
                            write_sampled(folder() / "instrument");
                            write_fretted(folder() / "fretted");
                            break;
                    }
                });
                return in::silence(seconds).make();
            }};
}

// The state is passed as JSON text beside the plug-in's default parameters, and the id is
// completed with its prefix here.
std::string document(const std::string& plugin, const json& state) {
    return state::Saved::make("com.korvane." + plugin, dsp::default_params(plugin), state.dump()).encode();
}

// A null argument leaves its key out of the state instead of storing a null.
std::string kit_state(const json& pads, const json& mics) {
    json s{{"kit", (folder() / "kit").string()}};
    if (!pads.is_null()) s["pads"] = pads;
    if (!mics.is_null()) s["mics"] = mics;
    return document("gravlok", s);
}

// Slice times are in seconds and match the joins made in write_pruv(). Only the first slice
// carries a pitch, as it is the only one holding a sine.
std::string pruv_state() {
    return document("pruv", json{{"source", (folder() / "pruv" / "source.wav").string()},
                                 {"how", "grid"},
                                 {"slices",
                                  {{{"s", 0.0}, {"e", 0.5}, {"pitch", 57.0}},
                                   {{"s", 0.5}, {"e", 1.0}},
                                   {{"s", 1.0}, {"e", 1.5}}}}});
}

std::string pruv_stereo_state() {
    return document("pruv", json{{"source", (folder() / "pruv" / "stereo.wav").string()},
                                 {"how", "grid"},
                                 {"slices", {{{"s", 0.0}, {"e", 0.5}, {"pitch", 57.0}}}}});
}

// An empty name leaves the "articulation" key out, so the state names only the instrument.
std::string sampled_state(const std::string& articulation) {
    json s{{"instrument", (folder() / "instrument").string()}};
    if (!articulation.empty()) s["articulation"] = articulation;
    return document("sampled", s);
}

std::string fretted_state() {
    return document("sampled", json{{"instrument", (folder() / "fretted").string()}});
}

// Choices keep the order of the factory list. Any rig that is not a bass is named as a guitar.
Axis starting_rigs() {
    Axis rigs{"", {}};
    for (const toskel::rig::Rig& rig : toskel::rig::factory()) {
        Choice c;
        c.name = std::string(rig.instrument == toskel::rig::Instrument::bass ? "bass_" : "guitar_") + rig.voicing;
        // The rig gives its state as text; it is parsed because document() takes JSON and dumps it
        // again.
        c.state = document("toskel", json::parse(rig.to_state()));
        rigs.choices.push_back(std::move(c));
    }
    return rigs;
}

}  // namespace controls::material
