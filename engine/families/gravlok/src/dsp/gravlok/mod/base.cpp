// The kit and mix layers, the kit-wide values and the lookups from a state.
#include "dsp/gravlok/mod/base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "core/file_kind.h"
#include "core/number_read.h"
#include "core/system_text.h"
#include "core/text.h"
#include "core/utf8.h"
#include "dsp/drums/pads.h"
#include "dsp/gravlok/kit/cache.h"
#include "dsp/gravlok/library/install.h"
#include "dsp/gravlok/library/kits.h"
#include "fx_presets/text.h"

namespace dsp::gravlok {
namespace {

using state::PadValues;
using state::MicValues;

// Later settings win field by field: a field these settings don't name keeps the value an earlier
// layer gave it, and a key that is no pad field is skipped. When two aliases of one field are both
// present, the one visited last stands.
void apply_pad(PadValues& values, const kit::Params& settings) {
    const auto rows = state::pad_fields();
    for (const auto& [key, v] : settings) {
        if (const auto f = state::field(key)) values[*f] = state::clamp_row(rows[*f], v);
    }
}

// A kit document's values are held to their rows like the user's: a downloaded or hand-edited kit must not
// reach the output at a level no control could set.
void apply_mic(MicValues& values, const kit::Params& settings) {
    // The row index is also the index into MicValues, so the order of mic_fields() fixes what each
    // slot means; spec_for reads slot 2 as the mute.
    const auto rows = state::mic_fields();
    for (const auto& [key, v] : settings) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].name == key) values[i] = state::clamp_row(rows[i], v);
        }
    }
}

// Unlike pad and mic settings, a key without a row is kept here as it came, unclamped. Base::param
// and Base::user_for look up by row name, so such an entry moves no row.
void apply_bus(std::map<std::string, double, std::less<>>& bus, const kit::Params& settings) {
    const auto rows = state::kit_rows();
    for (const auto& [key, v] : settings) {
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.name == key; });
        bus[key] = row == rows.end() ? v : state::clamp_row(*row, v);
    }
}

// Makes names comparable however they were typed: "Hi-Hat_Open" and "hi hat open" both become "hi
// hat open".
std::string normal_name(std::string_view s) {
    std::string out = fx_presets::text::to_lower(s);
    for (char& c : out) {
        if (c == '-' || c == '_') c = ' ';
    }
    return out;
}

bool has_pad(const kit::Manifest& m, std::uint8_t note) {
    return std::any_of(m.pads.begin(), m.pads.end(), [&](const kit::PadDef& p) { return p.note == note; });
}

// The index is not range-checked, so callers must pass one below the row count.
const state::Field& kit_row(std::size_t i) { return state::kit_rows()[i]; }

// "/kits/velvet-shed" gives "velvet-shed". A path ending in the root, "." or ".." names no folder
// that could serve as an id, so it gives none.
std::optional<std::string> plain_last_name(const std::string& folder) {
    const auto parts = kit::components(folder);
    if (parts.empty()) return std::nullopt;
    const std::string& last = parts.back();
    if (last == "/" || last == "." || last == ".." || !core::is_utf8(last)) return std::nullopt;
    return last;
}

}  // namespace

// One step is enough: no note returned here is itself a case of the switch, so callers never need
// to follow a chain.
std::optional<std::uint8_t> gm_fallback(std::uint8_t note) noexcept {
    switch (note) {
        case 35: return 36;
        case 40: return 38;
        case 43: return 41;
        case 44: return 42;
        case 47: return 45;
        case 50: return 48;
        case 53: return 51;
        case 57: return 49;
        case 59: return 51;
        default: return std::nullopt;
    }
}

double Base::param(const ParamMap& params, std::size_t i) const {
    const auto& row = kit_row(i);
    const double v = row_value(params, state::kit_rows(), row.name);
    if (!raw) {
        if (const auto it = bus.find(row.name); it != bus.end())
            return std::clamp(v + it->second - row.def, row.min, row.max);
    }
    return v;
}

// The inverse of param(), exact only while the host value stays inside the row. For a row from -12
// to 12 with default 0 and a mix value of 6, wanting -10 needs a host value of -16; it is held at
// -12, and param() then gives -6.
double Base::user_for(std::size_t i, double wanted) const {
    const auto& row = kit_row(i);
    if (!raw) {
        if (const auto it = bus.find(row.name); it != bus.end())
            return std::clamp(wanted - it->second + row.def, row.min, row.max);
    }
    return std::clamp(wanted, row.min, row.max);
}

PadValues Base::pad(std::uint8_t note) const {
    const auto it = pads.find(note);
    return it == pads.end() ? state::pad_defaults() : it->second;
}

MicValues Base::mic(std::string_view name) const {
    const auto it = mics.find(name);
    return it == mics.end() ? MicValues{0, 0, 0} : it->second;
}

// The pointer leads into the manifest's own list, so it must not outlive the manifest or a change
// to its mixes.
const kit::MixDef* selected_mix(const state::State& state, const kit::Manifest& manifest) {
    if (state.raw || manifest.mixes.empty()) return nullptr;
    if (state.mix) {
        for (const auto& m : manifest.mixes) {
            if (core::equals_ignoring_ascii_case(m.name, *state.mix)) return &m;
        }
    }
    // A mix name this kit doesn't have, such as one kept from another kit, ends here too and
    // selects the first mix rather than none.
    return &manifest.mixes.front();
}

// Builds the layers from the bottom up: table defaults, the kit document's settings, then the
// selected mix. The user's values are left out, so callers that want what really plays put
// state.pad_over or state.mic_over on top, as spec_for does.
Base base(const state::State& state, const kit::Manifest& manifest) {
    Base b;
    b.raw = state.raw;
    for (const auto& pad : manifest.pads) {
        PadValues v = state::pad_defaults();
        apply_pad(v, pad.settings);
        // Each pad starts afresh from the defaults, so when two pads share a note the later one's
        // values replace the earlier one's whole instead of blending with them.
        b.pads[pad.note] = v;
    }
    for (const auto& [name, settings] : manifest.mix) {
        MicValues v{0, 0, 0};
        apply_mic(v, settings);
        b.mics[name] = v;
    }
    const kit::MixDef* mix = selected_mix(state, manifest);
    // Without a mix the kit's own pad and mic values still hold, while the bus stays empty, so
    // param() passes host values through unmoved.
    if (!mix) return b;
    b.mix = mix->name;
    auto apply_to = [&](std::uint8_t note, const kit::Params& settings) {
        auto it = b.pads.find(note);
        if (it == b.pads.end()) it = b.pads.emplace(note, state::pad_defaults()).first;
        apply_pad(it->second, settings);
    };
    // The passes go from broad to narrow, so the order of the mix's keys can't let "all" overwrite
    // a single pad. If "all" sets tune_st to 2, "group:toms" to -1 and "48" to 0, a tom on note 48
    // ends at 0, the other toms at -1 and the remaining pads at 2.
    for (int pass = 1; pass <= 3; ++pass) {
        for (const auto& [raw_key, settings] : mix->pads) {
            const std::string key = fx_presets::text::to_lower(core::trim(raw_key));
            const bool group = key.starts_with("group:");
            if (pass == 1 && key == "all") {
                for (const auto& pad : manifest.pads) apply_to(pad.note, settings);
            } else if (pass == 2 && group) {
                const std::string g = key.substr(6);
                for (const auto& pad : manifest.pads) {
                    if (core::equals_ignoring_ascii_case(pad.group, g)) apply_to(pad.note, settings);
                }
            } else if (pass == 3 && key != "all" && !group) {
                // A key that names no pad of this kit is passed over. Two keys may reach the same
                // pad, as "35" and "36" do in a kit with only note 36; both are then applied and
                // the later one wins.
                if (const auto note = pad_note(manifest, key)) apply_to(*note, settings);
            }
        }
    }
    for (const auto& [name, settings] : mix->mics) {
        // The mix changes only the mic values it names, over the kit's; a mic the kit's own mix
        // left out starts from zeros.
        const auto it = b.mics.find(name);
        MicValues v = it == b.mics.end() ? MicValues{0, 0, 0} : it->second;
        apply_mic(v, settings);
        b.mics[name] = v;
    }
    apply_bus(b.bus, mix->bus);
    return b;
}

// Tries the most definite meaning first: a number, a pad's full name, a known drum name, then part
// of a name or a group. The first that fits ends the search, so reordering these steps changes
// which pad existing mixes address.
std::optional<std::uint8_t> pad_note(const kit::Manifest& manifest, std::string_view text) {
    const std::string t = fx_presets::text::to_lower(core::trim(text));
    if (t.empty()) return std::nullopt;  // names no pad (every name holds the empty text)
    // A number never goes on to the names, in range or not (one past 64 bits names no pad either way).
    if (core::whole_number(t)) {
        // Read again with the limit of a note byte: "300" is a number but no note, so it gives
        // none here instead of matching a pad called "Tom 300".
        const std::optional<std::uint64_t> note = core::whole_number(t, 255);
        if (!note) return std::nullopt;
        const auto n = std::uint8_t(*note);
        if (has_pad(manifest, n)) return n;
        if (const auto f = gm_fallback(n); f && has_pad(manifest, *f)) return f;
        return std::nullopt;
    }
    const std::string key = normal_name(t);
    // Full names are tried across the whole kit before partial ones, so "tom" finds the pad "Tom"
    // even when "Low Tom" stands earlier in the list.
    for (const auto& pad : manifest.pads) {
        if (normal_name(pad.name) == key) return pad.note;
    }
    // A known drum name counts only if the kit has a pad on that drum's note; otherwise the search
    // goes on to partial names.
    if (const auto p = drums::pad_named(t)) {
        const std::uint8_t note = drums::kPads[*p].note;
        if (has_pad(manifest, note)) return note;
    }
    // The first pad in kit order wins, so "snare" means "Snare Rim" if that is listed before
    // "Snare Center".
    for (const auto& pad : manifest.pads) {
        if (normal_name(pad.name).find(key) != std::string::npos || pad.group == key) return pad.note;
    }
    return std::nullopt;
}

namespace {

// The kit a state stored: its folder, or the installed kits it could be.
Resolved resolve_state(const state::State& state) {
    std::optional<std::filesystem::path> folder;
    if (state.kit) folder = std::filesystem::path(*state.kit);
    return resolve(folder, state.kit_id, state.kit_kind);
}

// One installed kit a state's kit could be, as a message names it.
std::string candidate_text(const library::KitInfo& k) {
    return fmt::format("{} at {}", core::shown_text(k.name), core::shown_path(k.path.native()));
}

}  // namespace

std::optional<std::filesystem::path> resolve_dir(const state::State& state) { return resolve_state(state).dir; }

std::optional<std::string> stored_id(const state::State& state) {
    if (state.kit_id && !state.kit_id->empty()) return *state.kit_id;
    if (state.kit) return plain_last_name(*state.kit);
    return std::nullopt;
}

std::optional<std::string> download_id(const state::State& state) {
    if (state.kit_kind == library::Kind::user) return std::nullopt;
    return stored_id(state);
}

// Meant for a state resolve_dir found nothing for: it does not check this itself, and a readable
// folder with the right kit would also end in "it is not installed". It looks at the named path
// first and turns to the installed kits when the path explains nothing.
std::string unresolved_reason(const state::State& state) {
    // Nothing found, or several kits it could be, none of them taken.
    const auto not_installed = [&](std::string_view none = "it is not installed") -> std::string {
        // Resolved when the lambda is called, so a reason found at the path itself returns without
        // this lookup.
        const Resolved found = resolve_state(state);
        if (found.could_be.empty()) return std::string(none);
        std::string which;
        for (const library::KitInfo& k : found.could_be) which += (which.empty() ? "" : ", ") + candidate_text(k);
        const library::KitInfo& first = found.could_be.front();
        return fmt::format("it could be any of {} {} of id {}: {}; load the one it is", found.could_be.size(),
                           first.user ? "user kits" : "kits", core::shown_text(first.id, false), which);
    };
    if (!state.kit || state.kit->empty()) return not_installed();
    const std::string& path = *state.kit;
    const std::string shown = core::shown_path(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Kept at once, because the lstat below may overwrite errno and the messages must give the
        // reason stat failed.
        const int e = errno;
        struct stat link {};
        // stat follows links and so reports a dangling link as not there; lstat looks at the link
        // itself and tells it from a path where nothing stands.
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return fmt::format("{} is a link to nothing there ({})", shown, core::system_text(e));
        // Nothing at the path says no more than that the kit has gone, so the installed kits give
        // the answer. Other errors, such as a denied permission, concern the path itself and are
        // reported as they are.
        if (e == ENOENT) return not_installed();
        return fmt::format("cannot open {}: {}", shown, core::system_text(e));
    }
    if (!S_ISDIR(st.st_mode)) return fmt::format("{} is {}, not a kit folder", shown, core::file_kind(st.st_mode));
    // Opened (never read from) below its folder handle: the kit document is looked at, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fmt::format("cannot open {}: {}", shown, core::system_text(errno));
    struct stat doc {};
    // With flags 0 a link to a regular kit.json counts as the file. A named pipe is recognised by
    // its type without being opened, which could block.
    const int found = ::fstatat(fd, "kit.json", &doc, 0);
    // Saved before close, which may change errno.
    const int e = errno;
    ::close(fd);
    if (found != 0 && e == ENOENT) return fmt::format("the folder {} holds no kit.json", shown);
    if (found != 0) return fmt::format("cannot open {}/kit.json: {}", shown, core::system_text(e));
    // Must come before the manifest is read below, since that expects a regular file.
    if (!S_ISREG(doc.st_mode)) return fmt::format("{}/kit.json is {}, not a file", shown, core::file_kind(doc.st_mode));
    // Another kit in the state's folder (a folder reused, a state edited): the state's kit is the one of its id.
    if (state.kit_id && !state.kit_id->empty()) {
        // A document that fails to load gives no id to compare, so it falls through to the general
        // answer at the end.
        if (const core::Result<kit::SharedManifest> there = kit::manifest(path); there && (*there)->id != *state.kit_id) {
            return fmt::format("the folder holds the kit of id {}, not the state's \"kit_id\" {}; {}",
                               core::shown_text((*there)->id), core::shown_text(*state.kit_id),
                               not_installed("no installed kit has that id"));
        }
    }
    return not_installed();
}

std::optional<kit::LoadSpec> spec_for(const state::State& state, double rate) {
    const auto dir = resolve_dir(state);
    if (!dir) return std::nullopt;
    const auto manifest = kit::manifest(*dir);
    if (!manifest) return std::nullopt;
    const Base b = base(state, **manifest);
    kit::LoadSpec spec;
    spec.dir = *dir;
    spec.samples = state.samples;
    spec.rate = rate;
    for (const auto& mic : (*manifest)->mics) {
        // Judged after all layers: a mic the mix mutes but the user unmutes is not listed, and one
        // muted only by the user is.
        if (state.mic_over(mic, b.mic(mic))[2] > 0.5) spec.muted.push_back(mic);
    }
    return spec;
}

// Settles the cases in order: kit found, no kit named, several candidates, and only then what the
// library knows of a download. Both of the first two return none, so none does not prove that a
// kit is loaded.
std::optional<Missing> missing_kit(const state::State& state) {
    const Resolved found = resolve_state(state);
    if (found.dir) return std::nullopt;
    const std::optional<std::string> stored = stored_id(state);
    if (!stored) return std::nullopt;
    const std::string& id = *stored;
    Missing m;
    m.id = id;
    m.starter = id == kStarterKit;
    if (state.kit && !state.kit->empty()) m.folder = core::lossy_utf8(*state.kit);
    if (!found.could_be.empty()) {
        for (const library::KitInfo& k : found.could_be) m.could_be.push_back(candidate_text(k));
        m.stage = "unavailable";
        m.name = library::name_from_id(id);
        return m;
    }
    // A user kit comes from no download: it is there, or not.
    const bool downloads = download_id(state).has_value();
    // A user kit is never looked up among downloads, so the progress or error of a pack with the
    // same id can't be shown as its own.
    const auto status = downloads ? library::status_of(id) : std::nullopt;
    if (!status) {
        // A pack the library has no status for is still "waiting"; a user kit has nothing to wait
        // for. Without a status the name has to be made from the id.
        m.stage = downloads ? "waiting" : "unavailable";
        m.name = library::name_from_id(id);
    } else if (status->missing) {
        m.stage = "unavailable";
        m.name = status->name;
        m.error = status->error;
    } else {
        // The download's own stage is passed on, which is how "failed" reaches missing_text.
        m.stage = status->stage;
        m.name = status->name;
        m.error = status->error;
        m.bytes = status->bytes;
        m.total = status->total;
    }
    return m;
}

// Only "failed" is told apart; any other stage gets the words for "unavailable", so callers must
// keep "waiting" and running downloads away from here.
MissingText missing_text(const Missing& m) {
    MissingText t;
    const bool failed = m.stage == "failed";
    if (!m.could_be.empty()) {
        std::string which;
        for (const std::string& k : m.could_be) which += (which.empty() ? "" : ", ") + k;
        const std::string several =
            fmt::format("It could be any of {} kits of its id: {}. Pick the one it is.", m.could_be.size(), which);
        if (m.folder) {
            t.title = fmt::format("The folder of {} is missing.", m.name);
            t.second = *m.folder;
            t.third = several;
        } else {
            t.title = fmt::format("{} could be more than one kit.", m.name);
            t.second = several;
        }
        return t;
    }
    if (m.folder) {
        // Compares path components rather than text, and only the direct parent: with the root
        // "/kits", the folder "/kits/a" is in the kits folder and "/kits/a/b" is not.
        const bool in_kits = kit::components(std::filesystem::path(*m.folder).parent_path()) ==
                             kit::components(library::kits_root());
        t.title = fmt::format("The folder of {} is missing{}.", m.name, in_kits ? " from the kits folder" : "");
        t.second = *m.folder;
        // With an error "timed out" this reads "It couldn't be downloaded either: timed out";
        // without one the sentence just ends in a full stop.
        if (failed) t.third = fmt::format("It couldn't be downloaded either{}", m.error ? ": " + *m.error : ".");
        else t.third = "It isn't in the kit library either. Pick another kit; your pad settings stay.";
        return t;
    }
    if (failed) {
        t.title = m.starter ? std::string("Couldn't download the starter kit. Check your connection.")
                            : fmt::format("Couldn't download {}. Check your connection.", m.name);
        if (m.error) t.second = *m.error;
        return t;
    }
    t.title = fmt::format("{} isn't installed on this computer.", m.name);
    t.second = "It isn't in the kit library either. Pick another kit; your pad settings stay.";
    return t;
}

std::string default_state() {
    const auto kits = library::installed(library::kits_root());
    // Points into the list above, which therefore has to stay alive and unchanged until the state
    // is filled in.
    const library::KitInfo* chosen = nullptr;
    for (const auto& k : kits) {
        if (!k.user && k.category == "acoustic") {
            chosen = &k;
            break;
        }
    }
    if (!chosen) {
        for (const auto& k : kits) {
            if (!k.user) {
                chosen = &k;
                break;
            }
        }
    }
    // Reached with no choice only when every installed kit is a user kit, or there are none.
    if (!chosen && !kits.empty()) chosen = &kits.front();
    state::State s;
    if (chosen) {
        // The folder text may differ from the real path if that isn't valid UTF-8; the id and kind
        // stored with it still let the kit be found among the installed ones.
        s.kit = core::lossy_utf8(chosen->path.string());
        s.kit_id = chosen->id;
        s.kit_kind = chosen->user ? library::Kind::user : library::Kind::pack;
    } else {
        // No folder is stored, as the pack has none yet; the id and kind are what resolve_dir has
        // to find it by once it is installed.
        library::ensure_download(std::string(kStarterKit));
        s.kit_id = std::string(kStarterKit);
        s.kit_kind = library::Kind::pack;
    }
    return *state::State::encode(s);
}

}  // namespace dsp::gravlok
