// The kits folder and the kits installed in it: where it is, the scan that lists them, the lookup of one kit (or
// pack) by folder, id or name, and the kit folder a sampler state refers to. Blocking file I/O on the caller's thread
// (main thread or a command worker), never the audio thread; nothing is cached. Depends on kit/manifest,
// kit/cache (its path components) and library/set_aside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace dsp::gravlok::library {

// One listed kit.
struct KitInfo {
    std::string id;
    std::string name;
    std::string category;  // lower case; "user" or "electronic" when the document gives none
    std::vector<std::string> tags;
    std::string about;
    std::string license;
    std::string credit;
    std::string source;
    std::vector<std::string> mics;
    std::filesystem::path path;  // the kit folder
    std::size_t pads = 0;
    std::uint64_t bytes = 0;  // the size of its "samples" folder
    bool user = false;        // it lies in the kits folder's "user" folder

    bool operator==(const KitInfo&) const = default;
};

// [any thread] The kits folder: KORVANE_KITS_DIR when set and not empty, as it is; else "Korvane/Kits" in the
// user's data folder ($XDG_DATA_HOME, else ~/.local/share); with no home folder, the temporary folder's
// "Korvane/Kits". Not created.
std::filesystem::path kits_root();

// [caller's thread] The kits of root (sorted by lower-case name), then those of root/"user" (sorted alike).
// A kit is a folder (links followed) holding a regular file "kit.json" whose name does not begin with "."; a
// folder, entry or document that cannot be read leaves its kits out. Copies of installed kits that a pack install
// set aside and never put back (its process ended between its renames) are put back first (set_aside.h).
std::vector<KitInfo> installed(const std::filesystem::path& root);

// [caller's thread] The record of one kit folder, or none when its document cannot be read.
std::optional<KitInfo> info(const std::filesystem::path& folder, bool user);

// [caller's thread] The bytes of every file below a folder (its own size for a link, which is never followed);
// what cannot be read counts 0.
std::uint64_t dir_bytes(const std::filesystem::path& folder);

// What a lookup compares of one kit or pack.
struct Named {
    std::string_view id;
    std::string_view name;
};

// The step of a lookup that answered; `blank` for a query of white space only, which names nothing.
enum class Match { none, blank, name, id, loose };

// [any thread] The entries of `list` (their indices, in list order) that a query means, from the first step that
// has any: the names that are the query as typed (white space trimmed at both); else the ids that are; else every
// looser match together, of every kind: an id or a name in another case, an id that is the query's plain slug,
// a name containing the query in any case, an id containing its slug. Loose matches use only what the query
// has: a query whose plain slug is empty (emoji, punctuation, a script the slug drops) matches exact names and
// ids alone. An empty or blank query means nothing (`blank`). The caller takes the one entry, or refuses naming
// them all; kits and packs are looked up alike, and a save replaces only what a lookup would load.
struct Meant {
    Match how = Match::none;
    std::vector<std::size_t> at;
};
Meant meant(const std::vector<Named>& list, std::string_view query);

// [any thread] The refusal of a query that names nothing (empty or white space only): "no {noun} given (...):
// give {hint}"; none for any other query.
std::optional<std::string> blank_query(std::string_view query, std::string_view noun, std::string_view hint);

// [any thread] The kits of `list` a query means (meant above): a kit at its own id's folder goes before copies of
// it (kits of that id) kept beside it ("k (kept)"); of several kits of the exact id, the first listed (an
// installed pack before a user kit of that id); of several kits of the exact name, the user's (a save of that
// name replaces the user's kit, and its lookup loads it). One kit, or every candidate, or none.
struct KitsMeant {
    Match how = Match::none;
    std::vector<const KitInfo*> kits;
};
KitsMeant kits_meant(const std::vector<KitInfo>& list, std::string_view query);

// [caller's thread] One kit by what a user typed: the folder the query names (a leading "~/" expanded) when it
// holds a kit; else the one kit that kits_meant finds among the installed kits. Several candidates are refused,
// naming them; so is a query that matches nothing ("no kit '...'") and a blank one (blank_query).
core::Result<KitInfo> find_installed(const std::filesystem::path& root, std::string_view query);

// Where a kit lies: the user folder (a kit the user saved) or the kits folder itself (a pack, or a kit put there
// by hand). A sampler state stores it beside the kit's id.
enum class Kind : std::uint8_t { pack, user };

// What a stored kit finds: the one kit, or every kit it could be when several remain and none is taken.
struct Stored {
    std::optional<KitInfo> kit;
    std::vector<KitInfo> could_be;

    bool found() const { return kit || !could_be.empty(); }
};

// [caller's thread] The installed kit that a stored id names, exactly (never a name or a looser match): a kit of
// that id and, when `kind` is given, of that kind. Of those, the one whose folder is named `folder` in its kind's
// place (the user folder for a user kit, the kits folder itself for a pack; with no kind, a pack before a user
// kit): a kits folder moved or restored elsewhere keeps its folder names. Else, with no kind, the packs before
// the user kits; and a kit at its own id's folder before the copies an install kept beside it ("k (kept)",
// "k (kept 2)"). One kit left is the answer; several are all named, and none is taken (never the first of a
// list). None for an empty id or when no such kit is installed.
Stored find_stored(const std::filesystem::path& root, std::string_view id, std::optional<Kind> kind,
                   std::string_view folder = {});

// [any thread] A text's slug (slugify) after its Latin letters with marks, and its Cyrillic and Greek letters,
// are written in plain Latin ("Бочка 1" gives "bochka-1", "Åsa" gives "asa"). May be empty.
std::string plain_slug(std::string_view text);

// [any thread] The folder name a new user kit's name starts from: the name's plain slug; when nothing is left (a
// name of another script, or of signs only), "kit-" and eight hexadecimal digits of a hash of the name. At most
// 120 bytes (cut at that length). Empty only for a name of white space. The save takes the first of "{folder}",
// "{folder}-2", ... that is free (library/save_kit.h).
std::string folder_name(std::string_view name);

// [any thread] A folder name from a text: lower case, ASCII letters and digits kept, every run of other
// characters one "-", none at either end. May be empty.
std::string slugify(std::string_view text);

// [any thread] A display name from an id: the pieces between "-" and "_", each with its first character in upper
// case, joined by spaces.
std::string name_from_id(std::string_view id);

}  // namespace dsp::gravlok::library

namespace dsp::gravlok {

// [caller's thread] The kit folder a sampler state refers to, found by what the state stored, exactly: `kit` when
// that folder still holds the kit (a kit document of id `kit_id`, or one that does not read: its fault is the
// state's to tell); else the installed kit find_stored finds for `kit_id` (or, with no id, for the last name of
// `kit`), `kind` and the last name of `kit`. An empty `kit_id` names no kit and counts as none. No folder when
// nothing is found or several kits remain (`could_be` names them): a state never plays another kit than the one
// it stored.
struct Resolved {
    std::optional<std::filesystem::path> dir;
    std::vector<library::KitInfo> could_be;
};
Resolved resolve(const std::optional<std::filesystem::path>& kit, const std::optional<std::string>& kit_id,
                 std::optional<library::Kind> kind);
std::optional<std::filesystem::path> resolve_dir(const std::optional<std::filesystem::path>& kit,
                                                 const std::optional<std::string>& kit_id,
                                                 std::optional<library::Kind> kind);

}  // namespace dsp::gravlok
