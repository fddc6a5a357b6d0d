// The user-kit writer and the 24-bit FLAC writer.
#include "dsp/gravlok/library/save_kit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <system_error>

#include <fmt/format.h>

#include "assets/decode.h"
#include "assets/resample.h"
#include "core/system_text.h"
#include "core/text.h"
#include "dsp/gravlok/kit/cache.h"
#include "dsp/gravlok/kit/effective.h"
#include "dsp/gravlok/library/keep.h"
#include "dsp/gravlok/library/kits.h"
#include "dsp/gravlok/library/save_starts.h"
#include "dsp/gravlok/library/set_aside.h"
#include "dsp/gravlok/mod/base.h"
#include "dsp/gravlok/runtime/kit.h"
#include "fx_presets/files.h"
#include "fx_presets/text.h"

namespace dsp::gravlok::library {
namespace fs = std::filesystem;
namespace {

bool is_flac(const fs::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext) c = core::ascii_lower(c);
    return ext == ".flac";
}

using core::system_text;

// A save takes the user folder's lock, then its kit folder's: its whole wait on other holders is bounded by one
// patience, each lock getting what the ones before it left.
class Locks {
public:
    Locks() : patience_(set_aside::lock_patience()) {}

    // [caller's thread] Waits for the lock file, for what is left of the patience.
    std::unique_ptr<set_aside::FolderLock> take(const fs::path& file) {
        const auto left = std::max(patience_ - std::chrono::duration_cast<std::chrono::milliseconds>(waited_),
                                   std::chrono::milliseconds(0));
        auto lock = std::make_unique<set_aside::FolderLock>(file, set_aside::FolderLock::Wait::yes, left);
        if (lock->found_held()) {
            waited_ += lock->waited();
            waited_on_.push_back(file);
        }
        return lock;
    }

    // Why the save could not take the lock; nothing was changed then. A wait that gave up names every lock the
    // save waited on, in turn.
    std::string failed(const set_aside::FolderLock& lock) const {
        if (lock.stopped()) return "the plug-in is closing: the kit was not saved";
        if (lock.timed_out()) {
            std::string held;
            for (const fs::path& file : waited_on_) {
                held += (held.empty() ? "" : ", then ") + fx_presets::files::shown(file);
            }
            if (waited_on_.size() > 1) held += ',';
            if (held.empty()) held = fx_presets::files::shown(lock.path());
            return fmt::format("another save into the kits folder held {} for {} (a process that stopped or hangs): "
                               "the kit was not saved; nothing was changed",
                               held, set_aside::patience_text(patience_) + (waited_on_.size() > 1 ? " in all" : ""));
        }
        return fmt::format("cannot lock {}: {}; the kit was not saved", fx_presets::files::shown(lock.path()),
                           system_text(lock.error()));
    }

private:
    std::chrono::milliseconds patience_;
    std::chrono::steady_clock::duration waited_{};
    std::vector<fs::path> waited_on_;
};

// An open folder, closed with its owner.
struct OpenFolder {
    int fd;
    explicit OpenFolder(const fs::path& p) : fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder() {
        if (fd >= 0) ::close(fd);
    }
};

// Where a save puts its kit in the user folder: the user kit that a lookup of the name loads, or one of the kits
// it finds too many of, when that kit has this name (trimmed, in any case): the save replaces it (one named as
// typed before one in another case, a kit at its own id's folder before a copy kept beside it, "x (kept)", then
// the first folder by name).
// Anything else (a kit the name finds by its id, its slug or a part of its name, or an installed pack) is no
// kit of this name: the save goes to the first free "{base}", "{base}-2", ... (no entry there, and no copy of one
// set aside), and from then on the name finds the new kit first.
struct Target {
    std::string folder;
    bool replaces = false;
};

Target target_for(int user, const fs::path& root, const fs::path& folder, std::string_view name,
                  const std::string& base) {
    const std::vector<KitInfo> kits = installed(root);
    const std::string wanted = fx_presets::text::to_lower(core::trim(name));
    std::optional<std::pair<int, std::string>> best;  // rank (lower first), folder
    for (const KitInfo* k : kits_meant(kits, name).kits) {
        const std::string n = k->path.filename().string();
        if (!k->user || k->path.parent_path() != folder || fx_presets::text::to_lower(core::trim(k->name)) != wanted) {
            continue;
        }
        if (n.starts_with('.') || keep::look(user, n).stands != keep::Stands::kit) continue;
        const int rank = (core::trim(k->name) == core::trim(name) ? 0 : 2) + (k->id == n ? 0 : 1);
        if (!best || std::make_pair(rank, n) < *best) best.emplace(rank, n);
    }
    if (best) return {best->second, true};
    const std::vector<std::string> names = set_aside::names_in(folder);
    std::set<std::string> taken(names.begin(), names.end());
    for (const std::string& n : names) {
        if (std::string of = set_aside::copy_of(n); !of.empty()) taken.insert(std::move(of));
    }
    for (int n = 1;; ++n) {
        std::string candidate = n == 1 ? base : fmt::format("{}-{}", base, n);
        if (!taken.count(candidate)) return {std::move(candidate), false};
    }
}

// The parts of a sample file's name ("samples/{note}-{pad}-v{layer}-{round robin}-{mic}.flac") are each one per
// thing named, so that no two samples of a kit meet one name, whatever the names' script: the note is one pad's;
// the layer a number; the round robin letters counted a, b, ..., z, aa, ab, ...; the mic its plain slug, or
// "mic_{place}" for a mic whose slug is empty or already another's (a slug never holds "_"). Slugs are cut to
// keep names short.
constexpr std::size_t kMaxNamePart = 60;

std::string cut_slug(std::string slug) {
    if (slug.size() > kMaxNamePart) slug.resize(kMaxNamePart);
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug;
}

std::string round_robin_letters(std::size_t index) {
    std::string letters;
    for (std::size_t n = index + 1; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), char('a' + (n - 1) % 26));
    return letters;
}

// Each mic's part: the kit's mics in order, then mics the round robins name that the kit does not list.
std::map<std::string, std::string> mic_parts(const kit::Manifest& kit) {
    std::vector<std::string> mics = kit.mics;
    for (const kit::PadDef& pad : kit.pads) {
        for (const kit::LayerDef& layer : pad.layers) {
            for (const kit::RrDef& rr : layer.rr) {
                for (const auto& [mic, file] : rr.files) {
                    if (std::find(mics.begin(), mics.end(), mic) == mics.end()) mics.push_back(mic);
                }
            }
        }
    }
    std::map<std::string, std::string> parts;
    std::set<std::string> taken;
    for (std::size_t i = 0; i < mics.size(); ++i) {
        if (parts.count(mics[i])) continue;
        std::string part = cut_slug(plain_slug(mics[i]));
        if (part.empty() || taken.count(part)) part = fmt::format("mic_{}", i + 1);
        taken.insert(part);
        parts.emplace(mics[i], std::move(part));
    }
    return parts;
}

// One sample to bring into the new kit.
struct Copy {
    fs::path source;
    std::string target;
};

// The samples a pad plays (every mic of every round robin of every layer: a cross-fade sounds two layers in one
// hit, and a pad's start must skip alike into all of them) and, through a sample several pads use, every pad
// they reach: one group, whose converted samples are all cut at one start, so that what sounds together stays in
// time. Union-find over the copies' indices.
class Together {
public:
    std::size_t add() {
        parent_.push_back(parent_.size());
        return parent_.size() - 1;
    }
    void join(std::size_t a, std::size_t b) { parent_[find(a)] = find(b); }
    std::size_t find(std::size_t i) {
        while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
        return i;
    }

private:
    std::vector<std::size_t> parent_;
};

constexpr float kQuiet = 0.003f;
constexpr std::size_t kLeadIn = 48;  // frames kept before a group's first loud one (1 ms at 48 kHz)

// Where a converted take's sound begins: the first frame where any channel passes the quiet threshold, or
// none.
std::optional<std::size_t> onset(const assets::Channels& channels) {
    std::optional<std::size_t> first;
    for (const auto& ch : channels) {
        const std::size_t end = std::min(ch.size(), first.value_or(ch.size()));
        for (std::size_t i = 0; i < end; ++i) {
            if (std::abs(ch[i]) > kQuiet) {
                first = i;
                break;
            }
        }
    }
    return first;
}

// The converted takes a save keeps in memory between finding the starts and writing (frames of every channel
// together, 128 MiB of floats); the others are decoded again when written.
constexpr std::size_t kHeldSamples = std::size_t(32) << 20;

}  // namespace

core::Status write_flac24(const fs::path& path, const std::vector<std::vector<float>>& channels, std::uint32_t rate) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return core::error(ec.message());
    }
    const std::size_t frames = channels.empty() ? 0 : channels.front().size();
    const int count = channels.empty() ? 1 : int(std::min<std::size_t>(channels.size(), 2));
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = count;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return core::error(fmt::format("cannot write {}: {}", path.string(), sf_strerror(nullptr)));
    std::vector<int> buffer;
    constexpr std::size_t kChunk = 8192;
    buffer.reserve(kChunk * std::size_t(count));
    for (std::size_t start = 0; start < frames; start += kChunk) {
        const std::size_t n = std::min(kChunk, frames - start);
        buffer.clear();
        for (std::size_t i = 0; i < n; ++i) {
            for (int c = 0; c < count; ++c) {
                const auto& ch = channels[std::size_t(c)];
                const float v = start + i < ch.size() ? ch[start + i] : 0.0f;
                const double scaled = std::trunc(std::clamp(double(v), -1.0, 1.0) * 8388608.0);
                const auto s = std::int32_t(std::clamp(scaled, -8388608.0, 8388607.0));
                buffer.push_back(s * 256);  // the library takes 24-bit samples in the top bits of an int
            }
        }
        if (sf_writef_int(f, buffer.data(), sf_count_t(n)) != sf_count_t(n)) {
            std::string why = sf_strerror(f);
            sf_close(f);
            return core::error(fmt::format("FLAC encoding failed: {}", why));
        }
    }
    if (sf_close(f) != 0) return core::error("FLAC encoding failed: the stream could not be finished");
    return core::Ok{};
}

core::Result<fs::path> save_user_kit(const fs::path& root, const state::State& state, std::string_view name,
                                     const std::optional<std::string>& category) {
    const auto dir = resolve_dir(state);
    if (!dir) return core::error("this Gravlok has no kit to save");
    auto doc = kit::Manifest::read(*dir);
    if (!doc) return core::error(doc.error());
    const kit::Manifest eff = kit::effective(*doc, state.samples);
    const std::string base = folder_name(name);
    if (base.empty()) return core::error("give the kit a name");

    // Every sample's name in the new kit, before anything is written: a source used several times is brought in
    // once, under the name of its first use, and every use names that file; two sources never share a name.
    std::vector<kit::PadDef> pads;
    std::vector<Copy> copies;
    Together together;
    std::vector<std::optional<std::size_t>> pad_copy;  // per pad: one of its copies, none when it plays no file
    {
        const std::map<std::string, std::string> mics = mic_parts(eff);
        std::map<std::string, std::size_t> done;   // source by components -> its copy
        std::map<std::string, fs::path> owner;     // name in the new kit -> its source
        for (const kit::PadDef& pad : eff.pads) {
            kit::PadDef p = pad;
            const auto user = state.pads.find(pad.note);
            p.settings = saved_pad_settings(pad.settings, user == state.pads.end() ? nullptr : &user->second);
            const std::string pad_part = cut_slug(plain_slug(pad.name));
            std::optional<std::size_t> hit;  // a copy this pad sounds, which its others join
            for (std::size_t li = 0; li < p.layers.size(); ++li) {
                for (std::size_t ri = 0; ri < p.layers[li].rr.size(); ++ri) {
                    for (auto& [mic, file] : p.layers[li].rr[ri].files) {
                        if (kit::leaves_kit_folder(file, state.samples))
                            return core::error(fmt::format("{}: the sample path leaves the kit folder", file));
                        const fs::path source = !file.empty() && file.front() == '/' ? fs::path(file) : *dir / file;
                        const std::string key = kit::component_key(source);
                        if (const auto it = done.find(key); it != done.end()) {
                            file = copies[it->second].target;
                            if (hit) together.join(*hit, it->second);
                            hit = it->second;
                            continue;
                        }
                        std::string target = fmt::format("samples/{}-{}-v{}-{}-{}.flac", pad.note, pad_part, li + 1,
                                                         round_robin_letters(ri), mics.at(mic));
                        if (const auto [it, fresh] = owner.emplace(target, source); !fresh) {
                            return core::error(fmt::format("cannot save two samples as {}: {} and {}", target,
                                                           fx_presets::files::shown(it->second),
                                                           fx_presets::files::shown(source)));
                        }
                        done.emplace(key, copies.size());
                        const std::size_t added = together.add();
                        if (hit) together.join(*hit, added);
                        hit = added;
                        copies.push_back({source, target});
                        file = std::move(target);
                    }
                }
            }
            pad_copy.push_back(hit);
            pads.push_back(std::move(p));
        }
    }
    const fs::path user_folder = root / "user";
    std::error_code ec;
    fs::create_directories(user_folder, ec);
    if (ec) return core::error(fmt::format("cannot create {}: {}", fx_presets::files::shown(user_folder), ec.message()));

    // One save at a time in the user folder, among threads and processes: the folder is chosen, filled and moved
    // into place before the next save looks.
    Locks locks;
    const auto saves = locks.take(set_aside::lock_file(user_folder, ""));
    if (!saves->held()) return core::error(locks.failed(*saves));
    const OpenFolder user(user_folder);
    if (user.fd < 0) {
        return core::error(fmt::format("cannot open {}: {}", fx_presets::files::shown(user_folder), system_text(errno)));
    }
    // What earlier saves set aside and never put back (they ended between their renames) goes back first.
    set_aside::recover_all(user_folder);
    const Target where = target_for(user.fd, root, user_folder, name, base);
    const std::string& slug = where.folder;
    const fs::path dest = user_folder / slug;
    const std::string temp_name = set_aside::hidden_name("saving", slug);
    const fs::path temp = user_folder / temp_name;
    if (::mkdirat(user.fd, temp_name.c_str(), 0755) != 0) {
        return core::error(fmt::format("cannot create {}: {}", fx_presets::files::shown(temp), system_text(errno)));
    }
    fs::create_directories(temp / "samples", ec);
    // Every failure below leaves nothing behind.
    auto fail = [&](std::string message) -> core::Result<fs::path> {
        keep::remove_tree(user.fd, temp_name);
        return core::error(std::move(message));
    };
    if (ec) return fail(fmt::format("cannot create {}: {}", fx_presets::files::shown(temp / "samples"), ec.message()));

    kit::Manifest out;
    out.format = 1;
    out.id = slug;
    out.name = std::string(core::trim(name));
    out.category = category ? fx_presets::text::to_lower(*category) : doc->category;
    out.tags = doc->tags;
    out.license = doc->license;
    out.credit = doc->credit;
    out.source = doc->source;
    out.level_db = doc->level_db;
    out.mixes = doc->mixes;
    out.about = doc->about.empty() ? fmt::format("Made from {}", doc->name)
                                   : fmt::format("Made from {}. {}", doc->name, doc->about);
    out.mics = eff.mics;

    out.pads = std::move(pads);
    // Every sample is decoded first, to learn how it comes in and where its sound begins: a 48 kHz FLAC is
    // copied as it is, anything else is converted to 48 kHz 24-bit FLAC with the quiet before its group's first
    // sound cut off. A group holding a copied sample keeps all of its samples whole, as that one is not cut.
    {
        struct Read {
            bool copied = false;
            std::optional<std::size_t> onset;
            std::optional<assets::Channels> held;
        };
        std::vector<Read> reads(copies.size());
        std::size_t held = 0;
        for (std::size_t i = 0; i < copies.size(); ++i) {
            auto decoded = assets::decode(copies[i].source.string());
            if (!decoded) return fail(decoded.error());
            if (is_flac(copies[i].source) && std::abs(decoded->rate - 48000.0) <= 0.5) {
                reads[i].copied = true;
                continue;
            }
            auto channels = assets::resample(std::move(decoded->channels), decoded->rate, 48000.0);
            reads[i].onset = onset(channels);
            std::size_t samples = 0;
            for (const auto& ch : channels) samples += ch.size();
            if (held + samples <= kHeldSamples) {
                held += samples;
                reads[i].held = std::move(channels);
            }
        }
        // Each group's start: its earliest sound less the lead-in, as far as the starts of the pads playing it
        // allow (save_starts.h); 0 with a copied sample, or no sound at all.
        std::map<std::size_t, std::optional<std::size_t>> first;  // group -> its earliest onset; none: start 0
        std::set<std::size_t> whole;                               // groups holding a copied sample
        for (std::size_t i = 0; i < copies.size(); ++i) {
            const std::size_t group = together.find(i);
            if (reads[i].copied) whole.insert(group);
            auto& earliest = first[group];
            if (reads[i].onset && (!earliest || *reads[i].onset < *earliest)) earliest = reads[i].onset;
        }
        const std::vector<PadPlay> plays = pad_plays(state, eff, out.pads);
        std::map<std::size_t, std::vector<const PadPlay*>> players;  // group -> the pads playing it
        for (std::size_t p = 0; p < out.pads.size(); ++p) {
            if (pad_copy[p]) players[together.find(*pad_copy[p])].push_back(&plays[p]);
        }
        std::map<std::size_t, std::size_t> cut;  // group -> frames cut from the front of each of its samples
        for (const auto& [group, earliest] : first) {
            const std::size_t quiet =
                whole.count(group) || !earliest ? 0 : (*earliest > kLeadIn ? *earliest - kLeadIn : 0);
            cut[group] = quiet == 0 ? 0 : allowed_cut(quiet, *earliest, players[group]);
        }
        // A saved start skips what it skipped before: the cut comes off it.
        for (std::size_t p = 0; p < out.pads.size(); ++p) {
            const auto it = out.pads[p].settings.find("start_ms");
            if (it == out.pads[p].settings.end() || !pad_copy[p]) continue;
            if (const std::size_t frames = cut[together.find(*pad_copy[p])]; frames > 0) {
                it->second = cut_start(plays[p], frames);
            }
        }
        for (std::size_t i = 0; i < copies.size(); ++i) {
            const Copy& c = copies[i];
            if (reads[i].copied) {
                fs::copy_file(c.source, temp / c.target, fs::copy_options::none, ec);
                if (ec) return fail(fmt::format("cannot copy {}: {}", c.source.string(), ec.message()));
                continue;
            }
            assets::Channels channels;
            if (reads[i].held) {
                channels = std::move(*reads[i].held);
                reads[i].held.reset();
            } else {
                auto decoded = assets::decode(c.source.string());
                if (!decoded) return fail(decoded.error());
                channels = assets::resample(std::move(decoded->channels), decoded->rate, 48000.0);
            }
            const std::size_t start = cut[together.find(i)];
            for (auto& ch : channels) ch.erase(ch.begin(), ch.begin() + std::ptrdiff_t(std::min(start, ch.size())));
            if (auto written = write_flac24(temp / c.target, channels, 48000); !written) return fail(written.error());
        }
    }
    // The kit's own mixer, with the user's mic settings over it, as the source kit plays.
    out.mix = eff.mix;
    for (const auto& [mic, values] : state.mics) {
        for (const auto& [key, value] : values) out.mix[mic].insert_or_assign(key, value);
    }

    for (const char* licence : {"LICENSE.txt", "LICENSE", "LICENCE.txt"}) {
        if (fs::is_regular_file(*dir / licence, ec)) fs::copy_file(*dir / licence, temp / licence, ec);
    }
    {
        const std::string text = kit::write_manifest(out);
        const fs::path doc_file = temp / "kit.json";
        FILE* f = std::fopen(doc_file.c_str(), "wbx");
        if (!f) return fail(fmt::format("cannot write {}: {}", fx_presets::files::shown(doc_file), system_text(errno)));
        const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        if (std::fclose(f) != 0 || !ok) {
            return fail(fmt::format("cannot write {}: {}", fx_presets::files::shown(doc_file), system_text(errno)));
        }
    }
    // The renames, under the folder's lock (a scan recovering this folder waits for them): the kit this one
    // replaces is set aside, the new one moved in, and only then the old one removed. Nothing else is ever
    // removed or replaced (the kits folder's rule, keep.h); a save that ends between the renames leaves copies
    // that the next scan puts back.
    const auto lock = locks.take(set_aside::lock_file(user_folder, slug));
    if (!lock->held()) return fail(locks.failed(*lock));
    const keep::Look at = keep::look(user.fd, slug);
    if (at.stands == keep::Stands::unknown) {
        return fail(fmt::format("cannot open {} ({}): nothing was changed", fx_presets::files::shown(dest),
                                system_text(at.error)));
    }
    if (at.stands != (where.replaces ? keep::Stands::kit : keep::Stands::nothing)) {
        return fail(fmt::format("{} changed while the kit was being saved: nothing was changed",
                                fx_presets::files::shown(dest)));
    }
    std::string old;
    if (where.replaces) {
        old = set_aside::hidden_name("replacing", slug);
        if (set_aside::move(user.fd, slug, old) != 0) {
            return fail(fmt::format("cannot set {} aside: {}", fx_presets::files::shown(dest), system_text(errno)));
        }
    }
    if (set_aside::move(user.fd, temp_name, slug) != 0) {
        const int err = errno;
        if (!old.empty()) (void)set_aside::move(user.fd, old, slug);
        return fail(fmt::format("cannot move the kit into {}: {}", fx_presets::files::shown(dest), system_text(err)));
    }
    if (!old.empty()) keep::remove_tree(user.fd, old);
    return dest;
}

}  // namespace dsp::gravlok::library
