// The rig around a NAM capture: no gain stages of its own, the capture in their place, a cabinet only when the
// capture lacks one, and an output level measured by playing the built-in riff through it.
#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <mutex>
#include <string>

#include "toskel/cab/filters.h"
#include "toskel/excite/built_in.h"
#include "toskel/excite/level.h"
#include "toskel/rig/from_nam.h"
#include "toskel/rig/render.h"
#include "toskel/rig/rig.h"

namespace toskel::rig {
namespace {

constexpr float kLevelRate = 48000.0f;
constexpr double kOutputDb = -20.0;  // where the riff comes out of a NAM rig
constexpr double kLevelLimitDb = 36.0;
// The rig's own name is a display copy of the capture's: the capture keeps its name whole, the rig at most
// this many bytes of it, so a file's metadata is stored once in a saved state however long it is.
constexpr std::size_t kMaxNameBytes = 200;

std::string display_name(const std::string& name) {
    if (name.size() <= kMaxNameBytes) return name;
    std::size_t n = kMaxNameBytes;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;  // not inside a character
    return name.substr(0, n);
}

// The rigs made lately: levelling renders the whole riff, and the rig a load makes is made again when its state
// reaches the player, which holds a capture's rig to it (rig/bound.h).
class Made {
public:
    std::optional<Rig> find(const nam::Capture& capture, Instrument instrument, bool cab) {
        std::lock_guard lock(mutex_);
        for (const Entry& e : made_) {
            if (e.instrument == instrument && e.cab == cab && *e.rig.nam == capture) return e.rig;
        }
        return std::nullopt;
    }
    void keep(const Rig& rig, Instrument instrument, bool cab) {
        std::lock_guard lock(mutex_);
        made_.push_front({rig, instrument, cab});
        if (made_.size() > kKept) made_.pop_back();
    }

private:
    static constexpr std::size_t kKept = 4;
    struct Entry {
        Rig rig;
        Instrument instrument;
        bool cab;
    };
    std::mutex mutex_;
    std::deque<Entry> made_;
};

Made& made() {
    static Made m;
    return m;
}

Rig make(nam::Capture capture, Instrument instrument, bool use_cab) {
    const bool bass = instrument == Instrument::bass;
    Rig rig = Rig::starter(instrument, "clean");
    rig.name = display_name(capture.name);
    rig.voicing = "linear";
    rig.gain_db = 0.0;
    rig.tight_hz = 15.0;
    rig.push_db = 0.0;
    rig.sag = 0.0;
    rig.low_clean = 0.0;
    // Measured at unity, so the level set below puts the riff exactly at the output level.
    rig.level_db = 0.0;
    rig.cab_db = use_cab ? cab::prior(bass) : std::vector<float>(cab::kCurvePoints, 0.0f);
    rig.nam = std::move(capture);

    excite::Excitation riff = excite::built_in(bass, std::nullopt, kLevelRate);
    excite::normalize(riff.samples, excite::kRiffLevelDb);
    std::array<float, rig_runtime::kToneKnobs> knobs{};
    knobs[rig_runtime::knob::cab_blend] = 1.0f;
    const std::vector<float> out = render(rig, knobs, riff.samples, kLevelRate);
    const double b = excite::active_rms_db(out);
    rig.level_db = std::isfinite(b) ? std::clamp(kOutputDb - b, -kLevelLimitDb, kLevelLimitDb) : 0.0;
    return rig;
}

}  // namespace

Rig from_nam(nam::Capture capture, Instrument instrument, std::optional<bool> cab) {
    const bool use_cab = cab.value_or(!capture.has_cab());
    if (std::optional<Rig> rig = made().find(capture, instrument, use_cab)) return std::move(*rig);
    Rig rig = make(std::move(capture), instrument, use_cab);
    made().keep(rig, instrument, use_cab);
    return rig;
}

}  // namespace toskel::rig