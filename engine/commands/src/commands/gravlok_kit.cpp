// gravlok_kit_load, gravlok_kit_save and gravlok_kits: whole kits and the kit library.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/gravlok_parts.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/utf8.h"
#include "dsp/gravlok/kit/cache.h"
#include "dsp/gravlok/kit/manifest.h"
#include "dsp/gravlok/library/fetch.h"
#include "dsp/gravlok/library/install.h"
#include "dsp/gravlok/library/keep.h"
#include "dsp/gravlok/library/pack_index.h"
#include "dsp/gravlok/library/save_kit.h"
#include "dsp/gravlok/runtime/kit.h"
#include "dsp/gravlok/state/state.h"
#include "fx_presets/text.h"

namespace commands::gravlok {
namespace {

using nlohmann::json;
namespace library = dsp::gravlok::library;
namespace kit = dsp::gravlok::kit;
using dsp::gravlok::state::State;

// What gravlok_kits looks for: words that must all occur, and a category that must match exactly.
struct Search {
    // Compared as they stand with lower-cased text, so they must already be lower-case, as
    // words_of makes them.
    std::vector<std::string> words;
    // Compared byte for byte, so kits() lower-cases what was asked for before storing it. None
    // means that any category will do.
    std::optional<std::string> category;

    // The category is tested first, then each word is looked for anywhere in the text, inside
    // longer words too: "roc" finds "Rock". With no category and no words, everything matches.
    bool matches(std::string_view category_of_kit, const std::string& haystack) const {
        if (category && category_of_kit != *category) return false;
        const std::string lower = fx_presets::text::to_lower(haystack);
        for (const std::string& w : words) {
            if (lower.find(w) == std::string::npos) return false;
        }
        return true;
    }
};

// The words of a query: split at runs of Unicode white space, each lower-cased.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t at = 0; at < text.size();) {
        const core::Utf8Char c = core::decode_utf8(text, at);
        // An invalid sequence never ends a word; its bytes are copied into it unchanged.
        if (c.cp != core::kInvalidUtf8 && core::is_white_space(c.cp)) {
            // The empty check lets a run of spaces count as one break: "  Rock  Kit" gives "rock"
            // and "kit".
            if (!word.empty()) words.push_back(fx_presets::text::to_lower(word));
            word.clear();
        } else {
            word.append(text.substr(at, c.len));
        }
        // The loop ends only because each decoded length is at least 1, which must hold for
        // malformed bytes too.
        at += c.len;
    }
    // The last word has no white space after it to push it, so it is added here.
    if (!word.empty()) words.push_back(fx_presets::text::to_lower(word));
    return words;
}

// Joins what a search looks through, in its original letter case; Search::matches lower-cases it.
std::string haystack(std::string_view id, std::string_view name, std::string_view category,
                     const std::vector<std::string>& tags, std::string_view about) {
    std::string tag_text;
    for (const std::string& t : tags) {
        if (!tag_text.empty()) tag_text += ' ';
        tag_text += t;
    }
    // The spaces keep a word from matching across two fields, since a query word holds no white
    // space. An empty field just leaves two spaces together.
    return fmt::format("{} {} {} {} {}", id, name, category, tag_text, about);
}

// The last component of a folder path, as the installer names a pack's folder.
std::string last_name(const std::filesystem::path& folder) {
    const std::vector<std::string> parts = kit::components(folder);
    // A path without components gives an empty name, because back() on an empty vector is
    // undefined.
    return parts.empty() ? std::string() : parts.back();
}

}  // namespace

// Finds the kit and reads its manifest before touching the model, so each error return leaves the
// old state in place.
Reply load_kit(const nlohmann::json& args, model::Plugin& model) {
    const std::filesystem::path root = library::kits_root();
    core::Result<std::string> wanted = s(args, "kit");
    if (!wanted) return core::error(wanted.error());
    const bool keep_shaping = ob(args, "keep_shaping").value_or(false);
    const core::Result<library::KitInfo> found = library::find_installed(root, *wanted);
    if (!found) return core::error(found.error());
    core::Result<kit::Manifest> manifest = kit::Manifest::read(found->path);
    if (!manifest) return core::error(manifest.error());
    // The old state goes in as an argument and is replaced by the result, which is how
    // keep_shaping can carry pad and mic values over.
    model.state = kit_state(model.state, found->path, manifest->id,
                            found->user ? library::Kind::user : library::Kind::pack, keep_shaping);
    json reply = json::object();
    reply["kit"] = manifest->name;
    reply["id"] = manifest->id;
    return reply;
}

Reply save_kit(const nlohmann::json& args, const model::Plugin& model) {
    const std::filesystem::path root = library::kits_root();
    core::Result<std::string> name = s(args, "name");
    if (!name) return core::error(name.error());
    const std::optional<std::string> category = os(args, "category");
    const State state = State::parse(model.state);
    core::Result<std::filesystem::path> folder = library::save_user_kit(root, state, *name, category);
    if (!folder) return core::error(folder.error());
    // Read back from the folder just written, so the reply gives the name, id and pad count that
    // the saved manifest holds. An error here comes after save_user_kit has succeeded.
    core::Result<kit::Manifest> manifest = kit::Manifest::read(*folder);
    if (!manifest) return core::error(manifest.error());
    json reply = json::object();
    reply["saved"] = manifest->name;
    reply["id"] = manifest->id;
    // A native path may hold bytes that are not UTF-8, and nlohmann's dump throws on those by
    // default.
    reply["path"] = core::lossy_utf8(folder->native());
    reply["pads"] = std::uint64_t(manifest->pads.size());
    return reply;
}

// Failing to get the pack list is not an error here: the reply then carries a note and still lists
// the installed kits.
Reply kits(const nlohmann::json& args) {
    const std::filesystem::path root = library::kits_root();
    const std::string url = library::packs_url();
    const bool online = ob(args, "online").value_or(false);
    Search search;
    if (const std::optional<std::string> query = os(args, "query")) search.words = words_of(*query);
    if (const std::optional<std::string> category = os(args, "category")) {
        search.category = fx_presets::text::to_lower(*category);
    }

    std::optional<std::string> note;
    std::vector<library::PackInfo> packs;
    if (auto listed = library::pack_index(root, url, online)) {
        packs = std::move(*listed);
    } else {
        note = fmt::format("could not fetch the pack list: {}", listed.error());
        // After a failure the list is asked for again with online off. If that fails too, packs
        // stays empty and the note from the first failure stands.
        if (auto cached = library::pack_index(root, url, false)) packs = std::move(*cached);
    }

    // What the kits folder's rule moved aside or left alone: during this scan, and in the last install of each
    // pack.
    library::keep::Collect said;
    // The scan is not handed `said`, so the collector has to exist before this call for its lines
    // to be gathered.
    const std::vector<library::KitInfo> kits = library::installed(root);
    json notes = json::array();
    for (const std::string& line : said.lines()) notes.push_back(core::lossy_utf8(line));
    // Taken once and used twice, so memory_mb and in_memory below come from the same figures.
    const auto memory = kit::report();

    json installed = json::array();
    for (const library::KitInfo& k : kits) {
        // A user kit answers to "user" as well as to its own category: one in "rock" is found
        // under both, while a pack kit in "rock" is not found under "user".
        const std::string_view category =
            k.user && search.category == "user" ? std::string_view("user") : std::string_view(k.category);
        if (!search.matches(category, haystack(k.id, k.name, k.category, k.tags, k.about))) continue;
        json entry = kit_json(k);
        for (const auto& [name, bytes, users] : memory) {
            // Memory records are matched by kit name, and the first match is used. A kit without a
            // record gets no memory_mb key.
            if (name == k.name) {
                entry["memory_mb"] = megabytes(bytes);
                break;
            }
        }
        installed.push_back(std::move(entry));
    }

    json downloadable = json::array();
    for (const library::PackInfo& p : packs) {
        bool have = false;
        // A pack counts as installed by its kit id or by its folder name, so a differing manifest
        // id does not offer it again. This goes through all kits, not the filtered list, or a pack
        // hidden by the search could appear as downloadable.
        for (const library::KitInfo& k : kits) have = have || k.id == p.id || last_name(k.path) == p.id;
        if (have) continue;
        // Lower-cased only for the comparison; the reply shows the category as the pack list
        // spells it.
        const std::string category = fx_presets::text::to_lower(p.category);
        if (!search.matches(category, haystack(p.id, p.name, p.category, p.tags, p.about))) continue;
        json entry = json::object();
        entry["id"] = p.id;
        entry["name"] = p.name;
        entry["category"] = p.category;
        entry["tags"] = p.tags;
        entry["about"] = p.about;
        entry["license"] = p.license;
        entry["credit"] = p.credit;
        entry["download_mb"] = megabytes(p.bytes);
        downloadable.push_back(std::move(entry));
    }

    json installing = json::array();
    for (const library::InstallStatus& st : library::install_status()) {
        // A finished install adds only its notes; one at any other stage is listed as installing.
        if (st.stage != "done") {
            installing.push_back(library::status_json(st));
        } else {
            for (const std::string& line : st.notes) notes.push_back(line);
        }
    }

    // The search does not narrow this list.
    json in_memory = json::array();
    for (const auto& [name, bytes, users] : memory) {
        json entry = json::object();
        entry["kit"] = name;
        // In units of 2^20 bytes: 1572864 bytes gives 1.5.
        entry["mb"] = megabytes(bytes);
        entry["users"] = users;
        in_memory.push_back(std::move(entry));
    }

    json reply = json::object();
    reply["installed"] = std::move(installed);
    reply["downloadable"] = std::move(downloadable);
    reply["folder"] = core::lossy_utf8(root.native());
    reply["installing"] = std::move(installing);
    reply["in_memory"] = std::move(in_memory);
    // `note` is the single pack list failure and `notes` the lines from the scan and finished
    // installs. Each key is left out when there is nothing to say, unlike the lists above, which
    // are present even when empty.
    if (note) reply["note"] = *note;
    if (!notes.empty()) reply["notes"] = std::move(notes);
    return reply;
}

}  // namespace commands::gravlok
