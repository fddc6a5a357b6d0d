// The kits folder's rule (library/keep.h): nothing the user had is lost. Table tests of the layouts that lost
// files before, and a seeded model: random starting layouts of a kits folder (the user's kits, some with an id
// that is not their folder's name, folders, files and links in and out of it, kit.json as a link or a folder,
// copies that installs of live and gone processes set aside or kept, several copies of one kit, hyphenated names,
// entries that cannot be opened) and random sequences of installs and updates from a local pack folder, user-kit
// saves (names of every script that give one folder name, two or three at once too; source kits with mic and pad
// names of any script and up to 40 round robins), scans (three at once too), the user's own edits, removals,
// renames and copies of kit folders, songs saved while a kit plays (user kits and packs of one id among them, user
// kits copied by hand, the song naming the kit in this kits folder or in one elsewhere, as after a move to another
// machine, and songs saved before the kit's kind was kept), and crashes between any two renames (of an install, a
// save or a scan). The oracle: every file and link the user had is still somewhere below the kits folder, byte for
// byte, unless the user removed it or saved a kit of the same name over it; nothing outside it changes; every kit
// the user had or saved, and every pack installed, is still listed after a scan, user kits under the names they
// were saved with; every sample of a saved kit plays what it played, and its name loads it; every song plays the
// kit it played (the kit at its folder while that is the kit of its id, else the kit of its id and kind under its
// folder's name, else the one kit of its id and kind), or none when no such kit is left, and then says that it is
// not installed, or none when several are left, and then names them all.
//
// CI runs kDraws draws of seed kSeed; KORVANE_KITS_MODEL_DRAWS and KORVANE_KITS_MODEL_SEED run others
// (docs/development.md).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/user_files.h"
#include "assets/decode.h"
#include "assets/write_wav.h"
#include "dsp/gravlok/kit/manifest.h"
#include "dsp/gravlok/library/install.h"
#include "dsp/gravlok/library/keep.h"
#include "dsp/gravlok/library/kits.h"
#include "dsp/gravlok/library/save_kit.h"
#include "dsp/gravlok/library/set_aside.h"
#include "dsp/gravlok/mod/base.h"
#include "dsp/gravlok/state/state.h"
#include "core/text.h"
#include "dsp/processor.h"
#include "fx_presets/text.h"
#include "packs_fixture.h"
#include "zip_writer.h"

namespace kits_model {
namespace {

namespace fs = std::filesystem;
namespace library = dsp::gravlok::library;
namespace keep = dsp::gravlok::library::keep;
using namespace packs_test;

constexpr std::uint64_t kSeed = 90;
constexpr int kDraws = 16;
constexpr long kGone = 999999999;  // above Linux's largest process id: a process that is gone

// Thrown by the rename seam: the process ends there.
struct Crash {};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string kit_doc(const std::string& id, const std::string& about) {
    return nlohmann::json{{"id", id},
                          {"name", id},
                          {"about", about},
                          {"pads", {{{"note", 36}, {"layers", {{{"vel", {1, 127}}, {"rr", {{{"files", {{"main", "samples/kick.wav"}}}}}}}}}}}}}
        .dump();
}

// Every regular file's content and every link's target below a folder, links never followed.
struct Found {
    std::multiset<std::string> files;
    std::multiset<std::string> links;
};

Found found_below(const fs::path& at) {
    Found f;
    std::error_code ec;
    const auto st = fs::symlink_status(at, ec);
    if (fs::is_symlink(st)) {
        f.links.insert(fs::read_symlink(at, ec).string());
    } else if (fs::is_regular_file(st)) {
        f.files.insert(read_file(at));
    } else if (fs::is_directory(st)) {
        for (auto it = fs::recursive_directory_iterator(at, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const auto s = it->symlink_status();
            if (fs::is_symlink(s)) f.links.insert(fs::read_symlink(it->path()).string());
            else if (fs::is_regular_file(s)) f.files.insert(read_file(it->path()));
        }
    }
    return f;
}

// Every path below a folder with its content ("/" for a folder, "-> target" for a link).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string rel = e.path().lexically_relative(folder).string();
        const auto s = e.symlink_status();
        out[rel] = fs::is_symlink(s) ? "-> " + fs::read_symlink(e.path()).string()
                   : fs::is_directory(s) ? "/"
                                         : read_file(e.path());
    }
    return out;
}

bool contains_all(const std::multiset<std::string>& have, const std::multiset<std::string>& need,
                  std::string& missing) {
    std::multiset<std::string> left = have;
    for (const std::string& n : need) {
        const auto it = left.find(n);
        if (it == left.end()) {
            missing = n;
            return false;
        }
        left.erase(it);
    }
    return true;
}

// The seams of one test: the rename seam counts renames and throws at the one armed; the open seam refuses the
// names drawn as unreadable (root is not stopped by a mode of 000, so the model says it through the seam).
class Seams {
public:
    Seams() {
        keep::set_rename_seam([this](const std::string&, const std::string&) {
            if (crash_at_.fetch_sub(1) == 1) throw Crash{};
        });
        keep::set_open_seam([this](const std::string& name) { return unreadable.count(name) ? EACCES : 0; });
    }
    ~Seams() {
        keep::set_rename_seam({});
        keep::set_open_seam({});
    }
    void crash_at(int rename) { crash_at_ = rename; }
    void disarm() { crash_at_ = 0; }

    std::set<std::string> unreadable;

private:
    std::atomic<int> crash_at_{0};
};

class KitsModel {
public:
    KitsModel(std::uint64_t seed, const fs::path& root) : seed_(seed), rng_(seed), root_(root) {
        kits_ = root / "Kits";
        elsewhere_ = root / "another machine" / "Kits";  // never made: where songs saved elsewhere name their kits
        outside_ = root / "outside";
        packs_ = root / "packs";
        sources_ = root / "sources";
        for (const fs::path& p : {kits_, outside_, packs_, sources_}) fs::create_directories(p);
        url_ = "file://" + packs_.string() + "/";
        for (const std::string& id : kPacks) publish(id);
    }

    // Runs one draw; empty when the oracle held, else what broke and the steps that led there.
    std::string run() {
        Seams seams;
        seams_ = &seams;
        lay_out();
        outside_before_ = snapshot(outside_);
        std::string broke = check("the layout", false);
        const int steps = 3 + int(pick(8));
        for (int i = 0; i < steps && broke.empty(); ++i) broke = step();
        if (broke.empty()) {
            seams.disarm();
            scan_result_ = library::installed(kits_);
            steps_.push_back("final scan");
            broke = check("the final scan", true);
        }
        seams_ = nullptr;
        if (broke.empty()) return {};
        std::string out = fmt::format("seed {}: {}\n  steps:", seed_, broke);
        for (const std::string& s : steps_) out += "\n    " + s;
        return out;
    }

private:
    static inline const std::vector<std::string> kPacks{"k", "deep-room-808", "a-b"};
    // User-kit names: several of each folder name (in any script, case and punctuation), the same name in
    // another case, names of no Latin letter.
    static inline const std::vector<std::string> kNames{
        "Rock/Jazz", "Rock Jazz", "rock jazz", "ROCK-JAZZ", "Rock Jazz!", "\u0411\u043e\u0447\u043a\u0430 1",
        "\u041c\u0430\u043b\u044b\u0439 1", "\u0431\u043e\u0447\u043a\u0430 1", "\u30ad\u30c3\u30af",
        "\u30c9\u30e9\u30e0", "\u039a\u03c1\u03bf\u03c5\u03c3\u03c4\u03ac", "1", "Caf\u00e9", "Cafe",
        " My Kit ", "my kit", "k"};
    // Folder names those give, where the layout puts the user's own entries and an earlier version's leftovers.
    static inline const std::vector<std::string> kUserFolders{"rock-jazz", "bochka-1", "my-kit", "1", "k"};

    std::uint64_t pick(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    std::string unique(std::string_view what) { return fmt::format("{} {} of draw {} ({:x})", what, next_++, seed_, rng_()); }

    void publish(const std::string& id) {
        const std::string version = unique("pack " + id);
        const Bytes zip = write_zip({{ZipEntry("kit.json", bytes_of(kit_doc(id, version))),
                                      ZipEntry("samples/kick.wav", bytes_of(version))}});
        std::ofstream(packs_ / (id + ".zip"), std::ios::binary)
            .write(reinterpret_cast<const char*>(zip.data()), std::streamsize(zip.size()));
        nlohmann::json index = nlohmann::json::array();
        for (const std::string& p : kPacks) index.push_back({{"id", p}, {"name", "Pack " + p}});
        std::ofstream(packs_ / "index.json") << index.dump();
    }

    // A user's file with content found nowhere else.
    void user_file(const fs::path& p) {
        const std::string text = unique("user file");
        write_file(p, text);
        files_.insert(text);
    }

    void user_link(const std::string& target, const fs::path& at) {
        fs::create_directories(at.parent_path());
        fs::create_symlink(target, at);
        links_.insert(target);
    }

    void user_kit(const fs::path& at, const std::string& id, bool listed) {
        const std::string about = unique("user kit");
        write_file(at / "kit.json", kit_doc(id, about));
        files_.insert(kit_doc(id, about));
        user_file(at / "samples/kick.wav");
        if (listed) kits_listed_.insert(about);
        else pending_[at.filename().string()] = about;
    }

    // One entry of the user's at `at`, of a kind drawn.
    void user_entry(const fs::path& at, const std::string& id, bool listed) {
        switch (pick(8)) {
            case 0: {
                // Now and then a kit whose id is not its folder's name: another kit's id, or a part of one.
                static const std::vector<std::string> kOther{"k", "deep-room", "a-b", "1", "bochka-1", "my-kit"};
                user_kit(at, chance(0.3) ? kOther[pick(kOther.size())] : id, listed);
                break;
            }
            case 1:
                user_file(at / "notes.txt");
                user_file(at / "sub/more.txt");
                break;
            case 2: user_file(at); break;
            case 3: {
                const fs::path target = outside_ / unique("target");
                user_file(target / "outside.txt");
                files_.erase(read_file(target / "outside.txt"));  // outside: the snapshot guards it
                user_link(target.string(), at);
                break;
            }
            case 4: user_link(kPacks[pick(kPacks.size())], at); break;
            case 5: {
                const fs::path doc = outside_ / unique("doc");
                write_file(doc, kit_doc(id, "outside"));
                fs::create_directories(at);
                user_link(doc.string(), at / "kit.json");
                user_file(at / "samples/kick.wav");
                break;
            }
            case 6:
                user_file(at / "kit.json/inside.txt");
                user_file(at / "samples/kick.wav");
                break;
            default: fs::create_directories(at / "empty"); break;
        }
    }

    void lay_out() {
        steps_.push_back("layout:");
        for (const std::string& name : {kPacks[0], kPacks[1], kPacks[2], std::string("mine"), std::string("drums 2")}) {
            const bool pack = std::find(kPacks.begin(), kPacks.end(), name) != kPacks.end();
            const std::uint64_t kind = pick(pack ? 4 : 3);
            if (kind == 0) continue;
            if (kind == 3) {
                const bool ok = bool(library::install(kits_, url_, name));
                if (ok) ids_listed_.insert(name);
                steps_.push_back("  installed " + name + (ok ? "" : " (failed)"));
                continue;
            }
            user_entry(kits_ / name, name, true);
            steps_.push_back("  user's entry at " + name + ": " + describe(kits_ / name));
        }
        for (const std::string& id : kPacks) {
            for (std::uint64_t n = pick(4); n > 0; --n) {
                static const char* kPrefix[] = {".replacing-", ".kept-", ".not-a-kit-"};
                const char* prefix = kPrefix[pick(3)];
                const long pid = chance(0.6) ? kGone : chance(0.5) ? long(::getpid()) : long(::getppid());
                const std::string name = fmt::format("{}{}-{}-{:016x}", prefix, id, pid, rng_());
                const bool recovered = std::string_view(prefix) != ".replacing-" || pid == kGone;
                user_entry(kits_ / name, id, recovered);
                steps_.push_back("  copy " + name + ": " + describe(kits_ / name));
                // Copies set aside one after another: their change times tell their ages apart.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        const fs::path user = kits_ / "user";
        if (!fs::exists(fs::symlink_status(user))) fs::create_directories(user);
        for (const std::string& folder : kUserFolders) {
            if (chance(0.4)) {
                user_entry(user / folder, folder, true);
                steps_.push_back("  user's entry at user/" + folder + ": " + describe(user / folder));
            }
            // What an earlier version's save left when it ended between its renames: the kit it replaced, and
            // the new one.
            for (const char* prefix : {".replaced-", ".saving-"}) {
                if (!chance(0.2)) continue;
                user_kit(user / (prefix + folder), folder, true);
                steps_.push_back("  earlier version's user/" + std::string(prefix) + folder);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        // The user's own entries at short hidden names that lock files once took: a save or an install leaves
        // them as they are and goes on.
        for (const std::string& name : {std::string(".lock"), ".lock-" + kUserFolders[pick(kUserFolders.size())]}) {
            if (!chance(0.3) || fs::exists(fs::symlink_status(user / name))) continue;
            user_entry(user / name, "lock", false);
            steps_.push_back("  user's entry at user/" + name + ": " + describe(user / name));
        }
        if (const std::string name = ".lock-" + kPacks[pick(kPacks.size())]; chance(0.3)) {
            user_entry(kits_ / name, "lock", false);
            steps_.push_back("  user's entry at " + name + ": " + describe(kits_ / name));
        }
        for (const auto& e : fs::directory_iterator(kits_)) {
            const std::string name = e.path().filename().string();
            if (name.front() != '.' || name.rfind(".replacing-", 0) == 0 || name.rfind(".kept-", 0) == 0 ||
                name.rfind(".not-a-kit-", 0) == 0) {
                if (chance(0.12)) {
                    seams_->unreadable.insert(name);
                    steps_.push_back("  unreadable: " + name);
                }
            }
        }
        forget_unrecoverable();
    }

    // Copies of a kit whose name, or which, cannot be opened stay hidden: the listing does not promise them.
    void forget_unrecoverable() {
        std::vector<fs::path> hidden;
        std::error_code ec;
        for (const fs::path& folder : {kits_, kits_ / "user"}) {
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                if (it->path().filename().string().front() == '.') hidden.push_back(it->path());
            }
        }
        for (const fs::path& e : hidden) {
            const std::string name = e.filename().string();
            const std::string of = library::set_aside::copy_of(name);
            if (!seams_->unreadable.count(name) && (of.empty() || !seams_->unreadable.count(of))) continue;
            const Found f = found_below(e);
            for (const std::string& text : f.files) {
                for (auto it = kits_listed_.begin(); it != kits_listed_.end();) {
                    it = text.find(*it) != std::string::npos ? kits_listed_.erase(it) : std::next(it);
                }
            }
        }
    }

    static std::string describe(const fs::path& p) {
        const auto s = fs::symlink_status(p);
        if (fs::is_symlink(s)) return "link to " + fs::read_symlink(p).string();
        if (fs::is_regular_file(s)) return "file";
        if (!fs::is_directory(s)) return "nothing";
        if (fs::is_symlink(fs::symlink_status(p / "kit.json"))) return "folder, kit.json a link";
        if (fs::is_directory(fs::symlink_status(p / "kit.json"))) return "folder, kit.json a folder";
        if (fs::exists(p / "kit.json")) return "kit";
        return fs::exists(p / "notes.txt") ? "folder of notes" : "empty folders";
    }

    // The visible entries of a folder (the kits folder's own by default).
    std::vector<std::string> visible(const fs::path& folder = {}) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(folder.empty() ? kits_ : folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::directory_entry& e = *it;
            const std::string name = e.path().filename().string();
            if (name.front() != '.') out.push_back(name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string step() {
        const std::string id = kPacks[pick(kPacks.size())];
        const bool crash = chance(0.25);
        if (crash) seams_->crash_at(1 + int(pick(3)));
        std::string what;
        bool scanned = false;
        try {
            switch (pick(11)) {
                case 0:
                case 1: {
                    const bool update = chance(0.5);
                    if (update) publish(id);
                    what = (update ? "update " : "install ") + id;
                    const auto r = library::install(kits_, url_, id);
                    if (r) ids_listed_.insert(id);
                    what += r ? "" : " (failed: " + r.error() + ")";
                    break;
                }
                case 2:
                    what = "scan";
                    scan_result_ = library::installed(kits_);
                    scanned = true;
                    break;
                case 3: {
                    what = "three scans at once";
                    std::vector<std::thread> threads;
                    std::vector<std::vector<library::KitInfo>> results(3);
                    std::vector<int> crashed(3, 0);
                    for (int t = 0; t < 3; ++t) {
                        threads.emplace_back([&, t] {
                            try {
                                results[std::size_t(t)] = library::installed(kits_);
                            } catch (const Crash&) {
                                crashed[std::size_t(t)] = 1;
                            }
                        });
                    }
                    for (auto& t : threads) t.join();
                    if (std::count(crashed.begin(), crashed.end(), 1) > 0) throw Crash{};
                    scan_result_ = results[2];
                    scanned = true;
                    break;
                }
                case 4: {
                    // A kit a song played, a kit of the user folder, or anything in the kits folder (the user
                    // folder too).
                    fs::path in = kits_;
                    std::vector<std::string> names;
                    if (const std::uint64_t from = pick(3); from == 0 && !songs_.empty()) {
                        const fs::path played = songs_[pick(songs_.size())].folder;
                        in = played.parent_path();
                        if (fs::exists(fs::symlink_status(played))) names.push_back(played.filename().string());
                    } else {
                        if (from == 1 && fs::is_directory(fs::symlink_status(kits_ / "user"))) in = kits_ / "user";
                        names = visible(in);
                    }
                    if (names.empty()) return {};
                    const std::string name = names[pick(names.size())];
                    what = "the user removes " + (in / name).lexically_relative(kits_).string();
                    forget(in / name);
                    fs::remove_all(in / name);
                    break;
                }
                case 5: {
                    const auto names = visible();
                    if (names.empty()) return {};
                    const std::string name = names[pick(names.size())];
                    if (!fs::is_directory(fs::symlink_status(kits_ / name))) return {};
                    what = "the user adds a file to " + name;
                    user_file(kits_ / name / "samples" / (unique("added") + ".wav"));
                    break;
                }
                case 7: {
                    const std::string name = kNames[pick(kNames.size())];
                    what = "save \"" + name + "\"";
                    Saving save = prepare(name);
                    // The user saves from the list as a scan shows it: what earlier saves left is back.
                    scan_result_ = library::installed(kits_);
                    const auto before = user_kits();
                    const auto saved = library::save_user_kit(kits_, save.state, name, std::nullopt);
                    if (!saved) {
                        if (std::string broke = fail_save(what, saved.error()); !broke.empty()) return broke;
                        break;
                    }
                    what += " at " + saved->filename().string();
                    if (std::string broke = landed(before, {save}, {*saved}); !broke.empty()) return broke;
                    // The name loads the kit it saved.
                    seams_->disarm();
                    if (const auto loads = library::find_installed(kits_, name); !loads || loads->path != *saved) {
                        steps_.push_back(what);
                        return fmt::format("after {}: the name loads {}", what,
                                           loads ? loads->path.string() : "nothing: " + loads.error());
                    }
                    break;
                }
                case 8: {
                    seams_->disarm();
                    std::vector<Saving> saves;
                    what = "saves at once:";
                    for (std::uint64_t n = 2 + pick(2); n > 0; --n) {
                        saves.push_back(prepare(kNames[pick(kNames.size())]));
                        what += " \"" + saves.back().name + "\"";
                    }
                    scan_result_ = library::installed(kits_);
                    const auto before = user_kits();
                    std::vector<core::Result<fs::path>> results(saves.size(), core::error("not run"));
                    std::vector<std::thread> threads;
                    for (std::size_t t = 0; t < saves.size(); ++t) {
                        threads.emplace_back([&, t] {
                            results[t] = library::save_user_kit(kits_, saves[t].state, saves[t].name, std::nullopt);
                        });
                    }
                    for (auto& t : threads) t.join();
                    std::vector<fs::path> at;
                    std::vector<Saving> done;
                    for (std::size_t t = 0; t < saves.size(); ++t) {
                        if (results[t]) {
                            at.push_back(*results[t]);
                            done.push_back(saves[t]);
                        } else if (std::string broke = fail_save(what, results[t].error()); !broke.empty()) {
                            return broke;
                        }
                    }
                    if (std::string broke = landed(before, done, at); !broke.empty()) return broke;
                    break;
                }
                case 9:
                case 10: {
                    what = "songs are saved";
                    // Now and then the user first copies a user kit's folder by hand and renames the copy: two
                    // user kits of one id, told apart by their folders alone.
                    if (chance(0.4)) {
                        if (std::string copied = copy_user_kit(); !copied.empty()) what = copied + ", then " + what;
                    }
                    scan_result_ = library::installed(kits_);
                    scanned = true;
                    // Kits that share their id with another, or whose id is part of another's, half the time.
                    std::vector<const library::KitInfo*> near;
                    for (const library::KitInfo& k : scan_result_) {
                        for (const library::KitInfo& o : scan_result_) {
                            if (&o != &k && o.id.find(k.id) != std::string::npos) {
                                near.push_back(&k);
                                break;
                            }
                        }
                    }
                    for (std::uint64_t n = 1 + pick(3); n > 0 && !scan_result_.empty(); --n) {
                        const bool close = !near.empty() && chance(0.5);
                        what += " playing " + save_song(close ? *near[pick(near.size())] : scan_result_[pick(scan_result_.size())]);
                    }
                    // The user then removes a kit a song played (by its name in the kits folder), or gives its
                    // folder another name.
                    const fs::path played = songs_.empty() ? fs::path() : songs_.back().folder;
                    const std::string name = played.filename().string();
                    if (!played.empty() && chance(0.5) && !name.starts_with('.') &&
                        fs::exists(fs::symlink_status(played))) {
                        if (chance(0.5)) {
                            what += ", then the user removes " + played.lexically_relative(kits_).string();
                            forget(played);
                            fs::remove_all(played);
                        } else if (const fs::path to = played.parent_path() / (name + " renamed");
                                   !fs::exists(fs::symlink_status(to))) {
                            what += ", then the user renames " + played.lexically_relative(kits_).string() + " to " +
                                    to.filename().string();
                            fs::rename(played, to);
                        }
                    }
                    break;
                }
                default: {
                    // The user makes an entry at a pack's name that a later install finds in its way.
                    if (fs::exists(fs::symlink_status(kits_ / id))) return {};
                    user_entry(kits_ / id, id, true);
                    outside_before_ = snapshot(outside_);  // the user's own link targets
                    what = "the user puts at " + id + ": " + describe(kits_ / id);
                    break;
                }
            }
        } catch (const Crash&) {
            what += " -- crashed between two renames";
            process_ended();
        }
        seams_->disarm();
        steps_.push_back(what);
        return check("after " + what, scanned && !crash);
    }

    // A song saved while a kit played: the state the plug-in keeps (as text), and what it played.
    struct Song {
        std::string text;
        std::string id;
        std::optional<library::Kind> kind;  // none: a song saved before kinds were kept
        fs::path folder;                    // the kit's folder in this kits folder when the song was saved
        bool elsewhere = false;             // the state names the kit in the kits folder of another machine
        std::string what;                   // for messages
    };

    std::string save_song(const library::KitInfo& kit) {
        Song song;
        song.id = kit.id;
        song.folder = kit.path;
        song.elsewhere = chance(0.4);
        if (chance(0.8)) song.kind = kit.user ? library::Kind::user : library::Kind::pack;
        dsp::gravlok::state::State state;
        state.kit = (song.elsewhere ? elsewhere_ / kit.path.lexically_relative(kits_) : kit.path).string();
        state.kit_id = kit.id;
        state.kit_kind = song.kind;
        song.text = *dsp::gravlok::state::State::encode(state);
        song.what = fmt::format("the {} \"{}\" (id {}) at {}{}{}", kit.user ? "user kit" : "kit", kit.name, kit.id,
                                kit.path.lexically_relative(kits_).string(), song.elsewhere ? ", named elsewhere" : "",
                                song.kind ? "" : ", no kind kept");
        songs_.push_back(song);
        return song.what;
    }

    // A copy by hand of a listed user kit's folder ("{folder} copy"), whose document the user then gives another
    // name; empty when there is none to copy.
    std::string copy_user_kit() {
        std::vector<library::KitInfo> user;
        for (library::KitInfo& k : library::installed(kits_)) {
            if (k.user && describe(k.path) == "kit") user.push_back(std::move(k));
        }
        if (user.empty()) return {};
        const library::KitInfo& from = user[pick(user.size())];
        const fs::path to = from.path.parent_path() / (from.path.filename().string() + " copy");
        if (fs::exists(fs::symlink_status(to))) return {};
        fs::copy(from.path, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        nlohmann::json doc = nlohmann::json::parse(read_file(to / "kit.json"));
        doc["name"] = from.name + " edited";
        write_file(to / "kit.json", doc.dump());
        return fmt::format("the user copies {} to {} and names the copy \"{} edited\"",
                           from.path.lexically_relative(kits_).string(), to.filename().string(), from.name);
    }

    // A song plays the kit at its folder while that folder holds the kit of its id. Else the kit of its id and
    // kind at its folder's name in the place of its kind (the user folder for a user kit, the kits folder itself
    // for a pack; with no kind kept, the kits folder's before the user folder's): a kits folder moved elsewhere
    // keeps its names. Else the one kit of its id and kind, once a song with no kind kept leaves the user kits
    // out when a pack is there and the copies an install kept ("{id} (kept)", "{id} (kept 2)") give way to the
    // kit at its id's own folder beside them. Several left: it plays none, and says it could be any of them,
    // naming each; none: it plays nothing and says the kit is not installed.
    std::string plays_what_it_played(const Song& song) const {
        const testing_support::EnvScope env("KORVANE_KITS_DIR", kits_.string());
        const dsp::gravlok::state::State state = dsp::gravlok::state::State::parse(song.text);
        const std::optional<fs::path> dir = dsp::gravlok::resolve_dir(state);
        const std::string played = "the song saved with " + song.what;
        const std::string plays = dir ? dir->lexically_relative(kits_).string() : std::string("nothing");
        if (!song.elsewhere && fs::is_regular_file(song.folder / "kit.json")) {
            const auto doc = dsp::gravlok::kit::Manifest::read(song.folder);
            if (!doc || doc->id == song.id) {
                return dir == song.folder ? std::string() : fmt::format("{} plays {}, not the kit at its folder", played, plays);
            }
        }
        const std::vector<library::KitInfo> list = library::installed(kits_);
        std::vector<const library::KitInfo*> of;
        for (const library::KitInfo& k : list) {
            if (k.id == song.id && (!song.kind || k.user == (*song.kind == library::Kind::user))) of.push_back(&k);
        }
        std::vector<fs::path> places;
        if (song.kind != library::Kind::user) places.push_back(kits_);
        if (song.kind != library::Kind::pack) places.push_back(kits_ / "user");
        std::optional<fs::path> meant;
        for (const fs::path& place : places) {
            for (const library::KitInfo* k : of) {
                if (!meant && k->path == place / song.folder.filename()) meant = k->path;
            }
        }
        if (!meant) {
            if (!song.kind && std::any_of(of.begin(), of.end(), [](const library::KitInfo* k) { return !k->user; })) {
                std::erase_if(of, [](const library::KitInfo* k) { return k->user; });
            }
            const auto own = std::find_if(of.begin(), of.end(), [&](const library::KitInfo* k) {
                return k->path.filename() == song.id;
            });
            if (own != of.end()) {
                const fs::path own_path = (*own)->path;
                std::erase_if(of, [&](const library::KitInfo* k) {
                    const std::string name = k->path.filename().string();
                    const bool kept = name == song.id + " (kept)" ||
                                      (name.starts_with(song.id + " (kept ") && name.ends_with(")") &&
                                       name.size() > song.id.size() + 8 &&
                                       std::all_of(name.begin() + std::ptrdiff_t(song.id.size() + 7), name.end() - 1,
                                                   [](char c) { return c >= '0' && c <= '9'; }));
                    return kept && k->path.parent_path() == own_path.parent_path();
                });
            }
            if (of.size() == 1) meant = of.front()->path;
        }
        if (meant) {
            if (dir == meant) return {};
            return fmt::format("{} plays {}, not {}", played, plays, meant->lexically_relative(kits_).string());
        }
        if (dir) return fmt::format("{} plays {}, though {} kits of its id and kind are left", played, plays, of.size());
        if (fs::exists(fs::symlink_status(*state.kit))) return {};  // what stands there is what it says
        const std::string why = dsp::gravlok::unresolved_reason(state);
        if (of.empty()) {
            return why == "it is not installed" ? std::string() : fmt::format("{} plays nothing and says \"{}\"", played, why);
        }
        if (why.find(fmt::format("it could be any of {} ", of.size())) != 0) {
            return fmt::format("{} plays nothing and says \"{}\", not the {} kits it could be", played, why, of.size());
        }
        for (const library::KitInfo* k : of) {
            if (why.find(" at " + k->path.string()) == std::string::npos) {
                return fmt::format("{} plays nothing and says \"{}\", not naming {}", played, why, k->path.string());
            }
        }
        return {};
    }

    // A user-kit save to make: a source kit of its own and the about text the saved kit must have. Its mics and
    // pads have names of any script (names that give no slug, names that are one in another case), its layers up
    // to 40 round robins; every take (pad, layer, round robin, mic) is a sound of its own, a 48 kHz FLAC (which
    // the save copies as it is) or WAV (which it converts).
    struct Take {
        int note;
        std::size_t layer, rr;
        std::string mic;
        fs::path source;
    };
    struct Saving {
        std::string name;
        dsp::gravlok::state::State state;
        std::string about;
        std::vector<Take> takes;
    };

    static inline const std::vector<std::string> kMicNames{
        "main", "\u0411\u043b\u0438\u0437\u043a\u043e", "\u041a\u043e\u043c\u043d\u0430\u0442\u0430",  // Близко, Комната
        "\u039a\u03bf\u03bd\u03c4\u03ac", "\u8fd1", "\u90e8\u5c4b", "\U0001f3a4", "\U0001f3a4\U0001f3a4",  // Κοντά, 近, 部屋, 🎤
        "!!!", "Room", "ROOM", "room"};
    static inline const std::vector<std::string> kPadNames{
        "Kick", "KICK", "\u0411\u043e\u0447\u043a\u0430", "\u039c\u03b9\u03ba\u03c1\u03cc",  // Бочка, Μικρό
        "\u30ad\u30c3\u30af", "\U0001f941", "", "?"};                                        // キック, 🥁

    // Up to n distinct entries of a list, in a drawn order.
    std::vector<std::string> some(const std::vector<std::string>& list, std::size_t n) {
        std::vector<std::string> out = list;
        std::shuffle(out.begin(), out.end(), rng_);
        out.resize(std::min(n, out.size()));
        return out;
    }

    Saving prepare(const std::string& name) {
        const std::string source = fmt::format("Source {}", next_++);
        const std::string about = unique("source");
        const fs::path folder = sources_ / source;
        Saving s{name, {}, fmt::format("Made from {}. {}", source, about), {}};
        const bool many = chance(0.25);  // one layer of 27 to 40 round robins
        const std::vector<std::string> mics = some(kMicNames, 1 + pick(many ? 2 : 3));
        const std::vector<std::string> pad_names = some(kPadNames, many ? 1 : 1 + pick(3));
        nlohmann::json pads = nlohmann::json::array();
        for (std::size_t p = 0; p < pad_names.size(); ++p) {
            const int note = 36 + int(p) * 2;
            nlohmann::json layers = nlohmann::json::array();
            const std::size_t layer_count = many ? 1 : 1 + pick(2);
            for (std::size_t l = 0; l < layer_count; ++l) {
                nlohmann::json rrs = nlohmann::json::array();
                const std::size_t rr_count = many ? 27 + pick(14) : 1 + pick(3);
                for (std::size_t r = 0; r < rr_count; ++r) {
                    nlohmann::json files = nlohmann::json::object();
                    for (const std::string& mic : mics) {
                        const std::string file = fmt::format("{}.{}", s.takes.size(), chance(0.5) ? "flac" : "wav");
                        std::vector<float> sound(64 + pick(64));
                        for (float& v : sound) v = float(int(pick(2001)) - 1000) / 2000.0f;
                        if (file.ends_with(".flac")) {
                            EXPECT_TRUE(library::write_flac24(folder / file, {sound}, 48000));
                        } else {
                            fs::create_directories(folder);
                            EXPECT_TRUE(assets::write_wav((folder / file).string(), {sound}, 32, 48000));
                        }
                        files[mic] = file;
                        s.takes.push_back({note, l, r, mic, folder / file});
                    }
                    rrs.push_back({{"files", files}});
                }
                layers.push_back({{"vel", {1 + 60 * l, 60 + 60 * l}}, {"rr", rrs}});
            }
            pads.push_back({{"note", note}, {"name", pad_names[p]}, {"layers", layers}});
        }
        write_file(folder / "kit.json",
                   nlohmann::json{{"name", source}, {"about", about}, {"mics", mics}, {"pads", pads}}.dump());
        s.state.kit = folder.string();
        return s;
    }

    // Every take of the kit saved at `folder` plays what its source played (24-bit rounding aside), read back
    // through the saved document, each from a file of its own.
    static std::string plays_as_before(const fs::path& folder, const Saving& save) {
        const auto doc = dsp::gravlok::kit::Manifest::read(folder);
        if (!doc) return doc.error();
        std::set<std::string> files;
        for (const Take& t : save.takes) {
            const std::string which = fmt::format("the take of note {}, layer {}, round robin {}, mic \"{}\" saved as \"{}\"",
                                                  t.note, t.layer + 1, t.rr + 1, t.mic, save.name);
            const auto* pad = doc->pad(std::uint8_t(t.note));
            if (!pad || t.layer >= pad->layers.size() || t.rr >= pad->layers[t.layer].rr.size() ||
                !pad->layers[t.layer].rr[t.rr].files.count(t.mic)) {
                return which + " is not in the saved kit";
            }
            const std::string& file = pad->layers[t.layer].rr[t.rr].files.at(t.mic);
            if (!files.insert(file).second) return fmt::format("{} shares its file {}", which, file);
            const auto was = assets::decode(t.source.string());
            const auto now = assets::decode((folder / file).string());
            if (!was || !now) return fmt::format("{}: {}", which, !was ? was.error() : now.error());
            bool same = now->channels.size() == 1 && now->channels[0].size() == was->channels[0].size();
            for (std::size_t i = 0; same && i < was->channels[0].size(); ++i) {
                same = std::abs(now->channels[0][i] - was->channels[0][i]) < 2e-7f;
            }
            if (!same) return fmt::format("{} does not play what it played (file {})", which, file);
        }
        return {};
    }

    // What stands in the user folder before a save: every visible entry's files, and the name inside it when it
    // is a kit.
    struct Entry {
        Found found;
        std::optional<std::string> kit_name;
    };
    std::map<std::string, Entry> user_kits() const {
        std::map<std::string, Entry> out;
        std::error_code ec;
        for (fs::directory_iterator it(kits_ / "user", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.front() == '.') continue;
            Entry e{found_below(it->path()), std::nullopt};
            if (fs::is_directory(fs::symlink_status(it->path())) &&
                fs::is_regular_file(fs::symlink_status(it->path() / "kit.json"))) {
                const auto doc = nlohmann::json::parse(read_file(it->path() / "kit.json"), nullptr, false);
                if (doc.is_object() && doc.contains("name") && doc["name"].is_string()) e.kit_name = doc["name"].get<std::string>();
            }
            out[name] = std::move(e);
        }
        return out;
    }

    // A save fails only where an entry cannot be opened (the open seam answers for names, in any folder), and
    // then changes nothing; the check after the step says whether that holds.
    std::string fail_save(std::string& what, const std::string& error) {
        if (error.ends_with("(Permission denied): nothing was changed")) {
            what += " (refused: " + error + ")";
            return {};
        }
        steps_.push_back(what);
        return fmt::format("after {}: the save failed: {}", what, error);
    }

    // Saves landed at `at`: each replaced only the kit of its own name there (no longer promised), and the kit
    // now at each folder has the name it was saved with; that kit is promised from now on.
    std::string landed(const std::map<std::string, Entry>& before, const std::vector<Saving>& saves,
                       const std::vector<fs::path>& at) {
        std::set<fs::path> folders;
        for (std::size_t i = 0; i < saves.size(); ++i) {
            if (at[i].parent_path() != kits_ / "user") return "a kit was saved outside the user folder: " + at[i].string();
            if (!folders.insert(at[i]).second) continue;
            // Only a kit of the same name is the user's to replace; anything else must still be somewhere.
            const auto it = before.find(at[i].filename().string());
            if (it != before.end() && it->second.kit_name && same(*it->second.kit_name) == same(saves[i].name)) {
                forget(it->second.found);
            }
        }
        for (const fs::path& folder : folders) {
            const std::string doc = read_file(folder / "kit.json");
            const nlohmann::json parsed = nlohmann::json::parse(doc, nullptr, false);
            const std::string about = parsed.is_object() ? parsed.value("about", std::string()) : std::string();
            const auto save = std::find_if(saves.begin(), saves.end(), [&](const Saving& s) { return s.about == about; });
            if (save == saves.end()) return "the kit at " + folder.string() + " is none of the kits saved there";
            for (std::size_t i = 0; i < saves.size(); ++i) {
                if (at[i] == folder && same(saves[i].name) != same(save->name)) {
                    return fmt::format("\"{}\" and \"{}\" were saved into one folder {}", saves[i].name, save->name,
                                       folder.string());
                }
            }
            if (std::string wrong = plays_as_before(folder, *save); !wrong.empty()) return wrong;
            const Found f = found_below(folder);
            files_.insert(f.files.begin(), f.files.end());
            kits_listed_.insert(about);
            saved_names_[about] = std::string(core::trim(save->name));
        }
        return {};
    }

    // A name as lookups compare it: trimmed, in lower case.
    static std::string same(std::string_view name) { return fx_presets::text::to_lower(core::trim(name)); }

    // What the user removes is no longer promised.
    void forget(const fs::path& at) { forget(found_below(at)); }
    void forget(const Found& f) {
        for (const std::string& text : f.files) {
            if (auto it = files_.find(text); it != files_.end()) files_.erase(it);
            for (auto it = kits_listed_.begin(); it != kits_listed_.end();) {
                it = text.find(*it) != std::string::npos ? kits_listed_.erase(it) : std::next(it);
            }
            for (auto it = ids_listed_.begin(); it != ids_listed_.end();) {
                it = text.find("\"id\":\"" + *it + "\"") != std::string::npos ? ids_listed_.erase(it) : std::next(it);
            }
        }
        for (const std::string& l : f.links) {
            if (auto it = links_.find(l); it != links_.end()) links_.erase(it);
        }
    }

    // The process "ended" at the crash: the hidden names it made carry its id, which from now on is gone.
    void process_ended() {
        const std::string self = "-" + std::to_string(::getpid()) + "-";
        std::vector<fs::path> hidden;
        std::error_code ec;
        for (const fs::path& folder : {kits_, kits_ / "user"}) {
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) hidden.push_back(it->path());
        }
        for (const fs::path& e : hidden) {
            const std::string name = e.filename().string();
            const std::size_t at = name.find(self);
            if (name.front() != '.' || at == std::string::npos) continue;
            const std::string gone = name.substr(0, at) + "-" + std::to_string(kGone) + "-" + name.substr(at + self.size());
            fs::rename(e, e.parent_path() / gone);
            if (seams_->unreadable.erase(name)) seams_->unreadable.insert(gone);
            if (auto it = pending_.find(name); it != pending_.end()) {
                kits_listed_.insert(it->second);
                pending_.erase(it);
            }
        }
        forget_unrecoverable();
    }

    std::string check(const std::string& when, bool listing) {
        const Found now = found_below(kits_);
        std::string missing;
        if (!contains_all(now.files, files_, missing)) return fmt::format("{}: the user's file \"{}\" is gone", when, missing);
        if (!contains_all(now.links, links_, missing)) return fmt::format("{}: the user's link to {} is gone", when, missing);
        if (snapshot(outside_) != outside_before_) return when + ": something outside the kits folder changed";
        std::vector<std::string> top;
        for (const auto& e : fs::directory_iterator(root_)) top.push_back(e.path().filename().string());
        std::sort(top.begin(), top.end());
        if (top != std::vector<std::string>{"Kits", "outside", "packs", "sources"}) {
            return when + ": something was made beside the kits folder";
        }
        if (!listing) return {};
        for (const Song& song : songs_) {
            if (std::string wrong = plays_what_it_played(song); !wrong.empty()) return when + ": " + wrong;
        }
        for (const std::string& about : kits_listed_) {
            const bool there = std::any_of(scan_result_.begin(), scan_result_.end(),
                                           [&](const library::KitInfo& k) { return k.about == about; });
            if (!there) return fmt::format("{}: the user's kit \"{}\" is not listed", when, about);
            if (const auto named = saved_names_.find(about); named != saved_names_.end()) {
                const bool as_saved = std::any_of(scan_result_.begin(), scan_result_.end(), [&](const library::KitInfo& k) {
                    return k.about == about && k.name == named->second && k.user;
                });
                if (!as_saved) return fmt::format("{}: the kit saved as \"{}\" is not listed under that name", when, named->second);
            }
        }
        for (const std::string& id : ids_listed_) {
            const bool there = std::any_of(scan_result_.begin(), scan_result_.end(),
                                           [&](const library::KitInfo& k) { return k.id == id; });
            if (!there) return fmt::format("{}: the installed pack {} is not listed", when, id);
        }
        return {};
    }

    std::uint64_t seed_;
    std::mt19937_64 rng_;
    fs::path root_, kits_, elsewhere_, outside_, packs_, sources_;
    std::string url_;
    Seams* seams_ = nullptr;
    std::uint64_t next_ = 0;
    std::multiset<std::string> files_;
    std::multiset<std::string> links_;
    std::set<std::string> kits_listed_;             // the about texts of the user's kits a scan must list
    std::map<std::string, std::string> saved_names_;  // saved user kits: about text -> the name it was saved with
    std::set<std::string> ids_listed_;              // packs installed, listed until the user removes them
    std::map<std::string, std::string> pending_;    // copies of live processes: their kits' about texts
    std::map<std::string, std::string> outside_before_;
    std::vector<library::KitInfo> scan_result_;
    std::vector<Song> songs_;
    std::vector<std::string> steps_;
};

// A host log that keeps what it is told.
class KeptLog final : public dsp::HostLog {
public:
    void warn_once(std::uint64_t, const std::string& text) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(text);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class KitsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        kits = temp.path() / "Kits";
        packs = temp.path() / "packs";
        fs::create_directories(kits);
        fs::create_directories(packs);
        const Bytes zip = write_zip({{ZipEntry("kit.json", bytes_of(kit_doc("k", "the pack"))),
                                      ZipEntry("samples/kick.wav", bytes_of("pack kick"))}});
        std::ofstream(packs / "k.zip", std::ios::binary)
            .write(reinterpret_cast<const char*>(zip.data()), std::streamsize(zip.size()));
        std::ofstream(packs / "index.json") << R"([{"id": "k", "name": "K"}])";
        url = "file://" + packs.string() + "/";
    }

    // A kit of the user's at `at`: its document says `about`, its sample holds `sample`.
    static void plant_kit(const fs::path& at, const std::string& about, const std::string& sample) {
        write_file(at / "kit.json", kit_doc("k", about));
        write_file(at / "samples/kick.wav", sample);
    }

    std::vector<std::string> names() const {  // the packs' lock files left out: they stay once made
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(kits)) {
            if (!e.path().filename().string().starts_with(".korvane-lock")) out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::vector<std::string> listed_abouts() const {
        std::vector<std::string> out;
        for (const auto& k : library::installed(kits)) out.push_back(k.about + " at " + k.path.filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    TempFolder temp;
    fs::path kits, packs;
    std::string url;
};

// An install finds the user's own entry at the pack's name: it is moved to a visible name, whole, and the
// install's record and the host's log say where.
TEST_F(KitsFolder, AnInstallMovesTheUsersEntryAsideAndSaysWhere) {
    struct Layout {
        const char* what;
        std::function<void(const fs::path&)> plant;
    };
    const fs::path outside_doc = temp.path() / "doc.json";
    write_file(outside_doc, kit_doc("k", "outside"));
    const std::vector<Layout> layouts{
        {"a folder of notes", [](const fs::path& at) { write_file(at / "notes.txt", "notes"); }},
        {"a plain file", [](const fs::path& at) { write_file(at, "notes"); }},
        {"a folder whose kit.json is a link",
         [&](const fs::path& at) {
             write_file(at / "notes.txt", "notes");
             fs::create_symlink(outside_doc, at / "kit.json");
         }},
        {"a folder whose kit.json is a folder", [](const fs::path& at) { write_file(at / "kit.json/notes.txt", "notes"); }},
    };
    const auto log = std::make_shared<KeptLog>();
    keep::log_to(log);
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.what);
        fs::remove_all(kits);
        fs::create_directories(kits);
        l.plant(kits / "k");
        const auto entry = [](const fs::path& p) {
            return fs::is_regular_file(fs::symlink_status(p)) ? std::map<std::string, std::string>{{"", read_file(p)}}
                                                              : snapshot(p);
        };
        const auto before = entry(kits / "k");
        const std::size_t logged = log->lines().size();

        const auto done = library::install(kits, url, "k");
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(read_file(kits / "k/samples/kick.wav"), "pack kick");
        EXPECT_EQ(entry(kits / "k (kept)"), before);
        EXPECT_EQ(read_file(outside_doc), kit_doc("k", "outside"));
        const std::string line = "something that is not a kit stood at " + (kits / "k").string() + ": moved to " +
                                 (kits / "k (kept)").string();
        EXPECT_EQ(library::status_of("k")->notes, std::vector<std::string>{line});
        const auto lines = log->lines();
        ASSERT_EQ(lines.size(), logged + 1);
        EXPECT_EQ(lines.back(), "korvane: gravlok: " + line);
    }
    // A kit without the installer's record (installed by an earlier version) whose every file the pack holds
    // byte for byte is replaced: nothing is lost, and nothing is said.
    fs::remove_all(kits);
    write_file(kits / "k/kit.json", kit_doc("k", "the pack"));
    write_file(kits / "k/samples/kick.wav", "pack kick");
    const std::size_t logged = log->lines().size();
    ASSERT_TRUE(library::install(kits, url, "k"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(kits / "k (kept)")));
    EXPECT_EQ(read_file(kits / "k/samples/kick.wav"), "pack kick");
    EXPECT_TRUE(library::status_of("k")->notes.empty());
    EXPECT_EQ(log->lines().size(), logged);
}

// Copies of one kit that installs set aside and never put back (their processes gone): the newest goes back,
// by when it was set aside whatever the names' order; every other is kept under a visible name; and scans,
// also three at once, never lose a file that only one copy holds.
TEST_F(KitsFolder, TheNewestSetAsideCopyGoesBackAndNoneIsLost) {
    for (const bool older_first_by_name : {true, false}) {
        SCOPED_TRACE(older_first_by_name ? "the older copy first by name" : "the newer copy first by name");
        for (int attempt = 0; attempt < 15; ++attempt) {
            fs::remove_all(kits);
            fs::create_directories(kits);
            const std::string older = older_first_by_name ? ".replacing-k-999999999-1" : ".replacing-k-999999999-2";
            const std::string newer = older_first_by_name ? ".replacing-k-999999999-2" : ".replacing-k-999999999-1";
            plant_kit(kits / older, "older", "older kick");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            plant_kit(kits / newer, "newer", "newer kick");
            write_file(kits / newer / "samples/only-here.wav", "only here");

            std::vector<std::vector<std::string>> listings(3);
            std::vector<std::thread> scans;
            for (auto& listing : listings) scans.emplace_back([&] { listing = listed_abouts(); });
            for (auto& t : scans) t.join();
            const std::vector<std::string> expected{"newer at k", "older at k (kept)"};
            for (const auto& listing : listings) EXPECT_EQ(listing, expected);
            EXPECT_EQ(listed_abouts(), expected);  // a second scan changes nothing
            EXPECT_EQ(read_file(kits / "k/samples/only-here.wav"), "only here");
            EXPECT_EQ(read_file(kits / "k (kept)/samples/kick.wav"), "older kick");
            EXPECT_EQ(names(), (std::vector<std::string>{"k", "k (kept)"}));
            // Both are kits of one id: the one at the id's own folder is the one found by it.
            EXPECT_EQ(library::find_installed(kits, "k")->path, kits / "k");
            if (HasFailure()) return;
        }
    }
}

// A kit at its name that the scanning user cannot open is unknown, not "not a kit": nothing moves, and the scan
// says so. As root a mode of 000 stops nothing, so there the open seam answers as the system would.
TEST_F(KitsFolder, AKitThatCannotBeOpenedIsLeftAsItIs) {
    plant_kit(kits / "k", "current", "current kick");
    plant_kit(kits / ".replacing-k-999999999-1", "older", "older kick");
    const bool root = ::geteuid() == 0;
    if (root) {
        keep::set_open_seam([](const std::string& name) { return name == "k" ? EACCES : 0; });
    } else {
        fs::permissions(kits / "k", fs::perms::none);
    }
    std::vector<std::string> said;
    {
        keep::Collect collect;
        (void)library::installed(kits);
        said = collect.lines();
    }
    keep::set_open_seam({});
    fs::permissions(kits / "k", fs::perms::owner_all);
    EXPECT_EQ(names(), (std::vector<std::string>{".replacing-k-999999999-1", "k"}));
    EXPECT_EQ(read_file(kits / "k/samples/kick.wav"), "current kick");
    EXPECT_EQ(said, std::vector<std::string>{"cannot open " + (kits / "k").string() +
                                             " (Permission denied): the copies of it that an install set aside "
                                             "stay where they are"});
    // An install refuses, naming it, and changes nothing.
    if (root) keep::set_open_seam([](const std::string& name) { return name == "k" ? EACCES : 0; });
    else fs::permissions(kits / "k", fs::perms::none);
    const auto refused = library::install(kits, url, "k");
    keep::set_open_seam({});
    fs::permissions(kits / "k", fs::perms::owner_all);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "cannot open " + (kits / "k").string() + " (Permission denied): nothing was changed");
    EXPECT_EQ(read_file(kits / "k/samples/kick.wav"), "current kick");
    EXPECT_EQ(read_file(kits / ".replacing-k-999999999-1/samples/kick.wav"), "older kick");
}

TEST(KitsFolderModel, NothingTheUserHadIsLost) {
    const std::uint64_t seed = testing_support::model_setting(std::getenv("KORVANE_KITS_MODEL_SEED"), kSeed);
    const std::uint64_t draws = testing_support::model_setting(std::getenv("KORVANE_KITS_MODEL_DRAWS"), kDraws);
    int failed = 0;
    for (std::uint64_t d = 0; d < draws; ++d) {
        TempFolder temp;
        const std::string broke = KitsModel(seed * 1000003 + d, temp.path()).run();
        if (!broke.empty()) {
            ++failed;
            ADD_FAILURE() << "draw " << d << ", " << broke;
            if (failed >= 3) break;
        }
    }
    std::printf("kits folder model: seed %llu, %llu draws, %d failed\n", (unsigned long long)seed,
                (unsigned long long)draws, failed);
}

}  // namespace
}  // namespace kits_model
