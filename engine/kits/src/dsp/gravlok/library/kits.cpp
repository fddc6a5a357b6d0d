/*
 * Lists the kits below the kits folder and finds the one that a typed query or a saved state
 * means. Listing first runs the recovery of set_aside and then reads each folder's document. A
 * typed query goes from `find_installed` through `kits_meant` to `meant`, which tries an exact
 * name, an exact id and then loose matches; a saved state goes from `resolve` to `find_stored`,
 * which takes exact ids only. Packs are listed before user kits, and the choice for an id rests on
 * that order. The remaining functions turn names into slugs and folder names, and an id into a
 * name.
 */
#include "dsp/gravlok/library/kits.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/paths.h"
#include "core/siphash.h"
#include "core/text.h"
#include "core/utf8.h"
#include "dsp/gravlok/kit/cache.h"
#include "dsp/gravlok/kit/manifest.h"
#include "dsp/gravlok/library/set_aside.h"
#include "fx_presets/text.h"

namespace dsp::gravlok::library {
namespace {

namespace fs = std::filesystem;

bool holds_kit(const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder, ec) && fs::is_regular_file(folder / "kit.json", ec);
}

std::vector<KitInfo> scan(const fs::path& folder, bool user) {
    std::vector<KitInfo> kits;
    std::error_code ec;
    // A folder that is missing or cannot be read ends the loop at once, so it gives no kits rather
    // than an error.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        // Names with a leading dot include the hidden copies of installs and saves, which must not
        // be listed as kits.
        if (entry.filename().native().starts_with('.') || !holds_kit(entry)) continue;
        if (std::optional<KitInfo> kit = info(entry, user)) kits.push_back(std::move(*kit));
    }
    // Names with their indices are sorted and the kits moved once afterwards: "Tom", "tom", "Bass"
    // become (tom,0), (tom,1), (bass,2) and come out as Bass, Tom, tom.
    std::vector<std::pair<std::string, std::size_t>> order;
    order.reserve(kits.size());
    for (std::size_t i = 0; i < kits.size(); ++i) order.emplace_back(fx_presets::text::to_lower(kits[i].name), i);
    // Byte order of the lower-case names; equal names keep their place (the pair's index keeps it stable).
    std::sort(order.begin(), order.end());
    std::vector<KitInfo> sorted;
    sorted.reserve(kits.size());
    for (const auto& [name, i] : order) sorted.push_back(std::move(kits[i]));
    return sorted;
}

// Compared part by part, not as text: "/kits/user2" is not inside "/kits/user", while the parent
// itself counts as inside.
bool inside(const fs::path& folder, const fs::path& parent) {
    const std::vector<std::string> f = kit::components(folder), p = kit::components(parent);
    return f.size() >= p.size() && std::equal(p.begin(), p.end(), f.begin());
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool at_own_folder(const KitInfo& k) { return k.path.filename() == k.id; }

// Whether a folder name is one an install gives the copy of a kit it keeps beside the kit: "{id} (kept)",
// "{id} (kept 2)", ...
bool kept_copy(std::string_view name, std::string_view id) {
    if (!name.starts_with(id)) return false;
    name.remove_prefix(id.size());
    if (name == " (kept)") return true;
    if (!name.starts_with(" (kept ") || !name.ends_with(')')) return false;
    // For id "tom" and folder "tom (kept 12)" ten characters are left; dropping the first 7 and
    // the last leaves "12". The two tests above ensure at least 8 characters, so the length cannot
    // go below zero; " (kept )" leaves nothing and is refused.
    const std::string_view n = name.substr(7, name.size() - 8);
    return !n.empty() && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The plain Latin letters of a lower-case Latin letter with marks, a Cyrillic or a Greek letter; empty for any
// other character (and for the hard and soft signs, which have none).
struct Plain {
    char32_t first, last;
    std::string_view text;
};
// Looked up only after lower-casing, so Greek and Cyrillic capitals need no entries. Both ends of
// a range belong to it, and the ranges do not overlap, so their order has no effect. A character
// without an entry, such as 0xF7, is left to `slugify`, which treats it as a separator.
constexpr Plain kPlain[] = {
    // Latin-1 and Latin Extended-A
    {0xE0, 0xE5, "a"}, {0xE6, 0xE6, "ae"}, {0xE7, 0xE7, "c"}, {0xE8, 0xEB, "e"}, {0xEC, 0xEF, "i"},
    {0xF0, 0xF0, "d"}, {0xF1, 0xF1, "n"}, {0xF2, 0xF6, "o"}, {0xF8, 0xF8, "o"}, {0xF9, 0xFC, "u"},
    {0xFD, 0xFD, "y"}, {0xFE, 0xFE, "th"}, {0xFF, 0xFF, "y"}, {0xDF, 0xDF, "ss"},
    {0x100, 0x105, "a"}, {0x106, 0x10D, "c"}, {0x10E, 0x111, "d"}, {0x112, 0x11B, "e"}, {0x11C, 0x123, "g"},
    {0x124, 0x127, "h"}, {0x128, 0x131, "i"}, {0x132, 0x133, "ij"}, {0x134, 0x135, "j"}, {0x136, 0x138, "k"},
    {0x139, 0x142, "l"}, {0x143, 0x149, "n"}, {0x14A, 0x14B, "ng"}, {0x14C, 0x151, "o"}, {0x152, 0x153, "oe"},
    {0x154, 0x159, "r"}, {0x15A, 0x161, "s"}, {0x162, 0x167, "t"}, {0x168, 0x173, "u"}, {0x174, 0x175, "w"},
    {0x176, 0x178, "y"}, {0x179, 0x17E, "z"}, {0x17F, 0x17F, "s"},
    // Greek
    {0x390, 0x390, "i"}, {0x3AC, 0x3AC, "a"}, {0x3AD, 0x3AD, "e"}, {0x3AE, 0x3AF, "i"}, {0x3B0, 0x3B0, "y"},
    {0x3B1, 0x3B1, "a"}, {0x3B2, 0x3B2, "v"}, {0x3B3, 0x3B3, "g"}, {0x3B4, 0x3B4, "d"}, {0x3B5, 0x3B5, "e"},
    {0x3B6, 0x3B6, "z"}, {0x3B7, 0x3B7, "i"}, {0x3B8, 0x3B8, "th"}, {0x3B9, 0x3B9, "i"}, {0x3BA, 0x3BA, "k"},
    {0x3BB, 0x3BB, "l"}, {0x3BC, 0x3BC, "m"}, {0x3BD, 0x3BD, "n"}, {0x3BE, 0x3BE, "x"}, {0x3BF, 0x3BF, "o"},
    {0x3C0, 0x3C0, "p"}, {0x3C1, 0x3C1, "r"}, {0x3C2, 0x3C3, "s"}, {0x3C4, 0x3C4, "t"}, {0x3C5, 0x3C5, "y"},
    {0x3C6, 0x3C6, "f"}, {0x3C7, 0x3C7, "ch"}, {0x3C8, 0x3C8, "ps"}, {0x3C9, 0x3C9, "o"}, {0x3CA, 0x3CA, "i"},
    {0x3CB, 0x3CB, "y"}, {0x3CC, 0x3CC, "o"}, {0x3CD, 0x3CD, "y"}, {0x3CE, 0x3CE, "o"},
    // Cyrillic
    {0x430, 0x430, "a"}, {0x431, 0x431, "b"}, {0x432, 0x432, "v"}, {0x433, 0x433, "g"}, {0x434, 0x434, "d"},
    {0x435, 0x435, "e"}, {0x436, 0x436, "zh"}, {0x437, 0x437, "z"}, {0x438, 0x438, "i"}, {0x439, 0x439, "y"},
    {0x43A, 0x43A, "k"}, {0x43B, 0x43B, "l"}, {0x43C, 0x43C, "m"}, {0x43D, 0x43D, "n"}, {0x43E, 0x43E, "o"},
    {0x43F, 0x43F, "p"}, {0x440, 0x440, "r"}, {0x441, 0x441, "s"}, {0x442, 0x442, "t"}, {0x443, 0x443, "u"},
    {0x444, 0x444, "f"}, {0x445, 0x445, "kh"}, {0x446, 0x446, "ts"}, {0x447, 0x447, "ch"}, {0x448, 0x448, "sh"},
    {0x449, 0x449, "shch"}, {0x44B, 0x44B, "y"}, {0x44D, 0x44D, "e"}, {0x44E, 0x44E, "yu"}, {0x44F, 0x44F, "ya"},
    {0x450, 0x450, "e"}, {0x451, 0x451, "yo"}, {0x452, 0x452, "dj"}, {0x453, 0x453, "g"}, {0x454, 0x454, "ye"},
    {0x455, 0x455, "dz"}, {0x456, 0x456, "i"}, {0x457, 0x457, "yi"}, {0x458, 0x458, "j"}, {0x459, 0x459, "lj"},
    {0x45A, 0x45A, "nj"}, {0x45B, 0x45B, "c"}, {0x45C, 0x45C, "k"}, {0x45D, 0x45D, "i"}, {0x45E, 0x45E, "u"},
    {0x45F, 0x45F, "dz"}, {0x491, 0x491, "g"},
};

constexpr std::size_t kMaxFolderBytes = 120;

std::string_view in_latin(char32_t c) {
    for (const Plain& p : kPlain) {
        if (c >= p.first && c <= p.last) return p.text;
    }
    return {};
}

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

fs::path kits_root() {
    if (std::optional<std::string> dir = core::env_value("KORVANE_KITS_DIR")) return fs::path(*dir);
    if (std::optional<fs::path> data = core::data_home()) return *data / "Korvane" / "Kits";
    return core::temp_folder() / "Korvane" / "Kits";
}

std::vector<KitInfo> installed(const fs::path& root) {
    // Recovery comes before the scan, so that a kit it puts back is already listed.
    set_aside::recover_all(root);
    set_aside::recover_all(root / "user");
    std::vector<KitInfo> kits = scan(root, false);
    std::vector<KitInfo> user = scan(root / "user", true);
    // Packs stay ahead of user kits; `kits_meant` takes the first entry for an id and relies on
    // this.
    kits.insert(kits.end(), std::make_move_iterator(user.begin()), std::make_move_iterator(user.end()));
    return kits;
}

std::optional<KitInfo> info(const fs::path& folder, bool user) {
    core::Result<kit::Manifest> read = kit::Manifest::read(folder);
    if (!read) return std::nullopt;
    kit::Manifest& m = *read;
    KitInfo k;
    k.id = std::move(m.id);
    k.name = std::move(m.name);
    k.category = fx_presets::text::to_lower(m.category);
    if (k.category.empty()) k.category = user ? "user" : "electronic";
    k.tags = std::move(m.tags);
    k.about = std::move(m.about);
    k.license = std::move(m.license);
    k.credit = std::move(m.credit);
    k.source = std::move(m.source);
    k.mics = std::move(m.mics);
    k.path = folder;
    k.pads = m.pads.size();
    // Counts the samples folder only, not the document beside it; without such a folder the size
    // is 0.
    k.bytes = dir_bytes(folder / "samples");
    k.user = user;
    return k;
}

std::uint64_t dir_bytes(const fs::path& folder) {
    // Links are counted as themselves and never followed, so a link loop or a link to "/" cannot run away.
    std::uint64_t total = 0;
    // A list of pending folders replaces recursion, so a deep tree costs heap and not stack.
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        const fs::path dir = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                pending.push_back(it->path());
            } else {
                total += std::uint64_t(st.st_size);
            }
        }
    }
    return total;
}

// The first test that finds anything decides, and looser ones are not tried. With "Tom" (id tom)
// and "Tom Dry" (id tom-dry), "Tom" matches the first by name, "tom" the first by id, and "TOM"
// loosely matches both.
Meant meant(const std::vector<Named>& list, std::string_view query) {
    const std::string_view typed = core::trim(query);
    if (typed.empty()) return {Match::blank, {}};
    const auto where = [&](auto&& matches) {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (matches(list[i])) at.push_back(i);
        }
        return at;
    };
    if (auto at = where([&](const Named& n) { return core::trim(n.name) == typed; }); !at.empty()) {
        return {Match::name, std::move(at)};
    }
    if (auto at = where([&](const Named& n) { return n.id == typed; }); !at.empty()) return {Match::id, std::move(at)};
    // Every text contains the empty slug: a query with none has nothing a looser match could go by.
    const std::string s = plain_slug(query);
    if (s.empty()) return {};
    const std::string q = fx_presets::text::to_lower(typed);
    auto at = where([&](const Named& n) {
        const std::string id = fx_presets::text::to_lower(n.id);
        const std::string name = fx_presets::text::to_lower(core::trim(n.name));
        // The slug lets marks and spacing differ: "Café Kit" becomes "cafe-kit" and finds that id
        // even when the kit's name is another.
        return id == q || name == q || n.id == s || contains(name, q) || contains(n.id, s);
    });
    return {at.empty() ? Match::none : Match::loose, std::move(at)};
}

// Answers nothing for a usable query, so callers return early on a value. An empty query from
// `find_installed` reads: no kit given (the text is empty): give a kit's name, id or folder.
std::optional<std::string> blank_query(std::string_view query, std::string_view noun, std::string_view hint) {
    if (!core::trim(query).empty()) return std::nullopt;
    const std::string what =
        query.empty() ? std::string("the text is empty") : fmt::format("'{}' is only white space", core::shown_text(query, false));
    return fmt::format("no {} given ({}): give {}", noun, what, hint);
}

// The result points into `list`, which must outlive it and not be changed meanwhile.
KitsMeant kits_meant(const std::vector<KitInfo>& list, std::string_view query) {
    std::vector<Named> named;
    named.reserve(list.size());
    for (const KitInfo& k : list) named.push_back({k.id, k.name});
    const Meant m = meant(named, query);
    KitsMeant out{m.how, {}};
    for (const std::size_t i : m.at) {
        // A kit at its own id's folder before copies of it kept beside it under other names ("k (kept)").
        const KitInfo& k = list[i];
        // A kit is passed over only if another match has the same id, stands in the same parent
        // folder and is at its own id's folder. A copy whose original is gone or did not match can
        // still be found.
        const bool copy = !at_own_folder(k) && std::any_of(m.at.begin(), m.at.end(), [&](std::size_t o) {
            return list[o].id == k.id && at_own_folder(list[o]) && list[o].path.parent_path() == k.path.parent_path();
        });
        if (!copy) out.kits.push_back(&k);
    }
    if (m.how == Match::id) {
        // An id match has at least one kit, and the one that makes others copies is itself kept,
        // so this never lengthens the list with a null pointer.
        out.kits.resize(1);  // the first listed of its kits: an installed pack before a user kit of that id
    } else if (m.how == Match::name &&
               std::any_of(out.kits.begin(), out.kits.end(), [](const KitInfo* k) { return k->user; })) {
        // For an exact name it is the other way round: the user's own kits win over packs of that
        // name.
        std::erase_if(out.kits, [](const KitInfo* k) { return !k->user; });
    }
    return out;
}

core::Result<KitInfo> find_installed(const fs::path& root, std::string_view query) {
    if (std::optional<std::string> blank = blank_query(query, "kit", "a kit's name, id or folder")) {
        return core::error(std::move(*blank));
    }
    const fs::path named(core::shellexpand(query));
    // A folder comes before any name: if the query is a path to a kit, relative to the working
    // directory or not, the list is not read.
    if (!named.empty() && holds_kit(named)) {
        if (std::optional<KitInfo> kit = info(named, inside(named, root / "user"))) return std::move(*kit);
        return core::error(kit::Manifest::read(named).error());  // say what is wrong with its document
    }
    const std::vector<KitInfo> list = installed(root);
    const KitsMeant found = kits_meant(list, query);
    if (found.kits.size() == 1) return *found.kits.front();
    if (found.kits.empty()) return core::error(fmt::format("no kit '{}'", core::shown_text(query, false)));
    std::string names;
    for (const KitInfo* k : found.kits) {
        names += fmt::format("{}{} (id {}, {})", names.empty() ? "" : ", ", core::shown_text(k->name, false),
                             core::shown_text(k->id, false), core::shown_text(k->path.native(), false));
    }
    return core::error(fmt::format("'{}' could be any of {} kits: {}; give its id or folder", core::shown_text(query, false),
                                   found.kits.size(), names));
}

// Goes by the exact id, never by a name or a loose match, and narrows the kits of that id step by
// step. One left is the answer; more are handed back as candidates, and none leaves both parts
// empty.
Stored find_stored(const fs::path& root, std::string_view id, std::optional<Kind> kind, std::string_view folder) {
    if (id.empty()) return {};
    std::vector<KitInfo> of;  // the kits of that id and kind, in list order
    for (KitInfo& k : installed(root)) {
        if (k.id == id && (!kind || k.user == (*kind == Kind::user))) of.push_back(std::move(k));
    }
    if (!folder.empty()) {
        // The folder name decides only among kits that already have the id; a pack at that name
        // wins over a user kit.
        for (const bool user : {false, true}) {
            for (KitInfo& k : of) {
                if (k.user == user && k.path.filename().native() == folder) return {std::move(k), {}};
            }
        }
    }
    // Without a stored kind, user kits count only if no pack has the id.
    if (!kind && std::any_of(of.begin(), of.end(), [](const KitInfo& k) { return !k.user; })) {
        std::erase_if(of, [](const KitInfo& k) { return k.user; });
    }
    if (of.size() > 1) {
        const auto own = std::find_if(of.begin(), of.end(), [](const KitInfo& k) { return at_own_folder(k); });
        if (own != of.end()) {
            // Taken out of `own` beforehand, because erasing moves elements and the iterator then
            // no longer names the same kit.
            const fs::path beside = own->path.parent_path();
            // With "tom" and "tom (kept)" side by side the second goes. A kit of that id in
            // another parent folder, or under a name of another form, stays, and then the choice
            // is left open.
            std::erase_if(of, [&](const KitInfo& k) {
                return k.path.parent_path() == beside && kept_copy(k.path.filename().native(), k.id);
            });
        }
    }
    if (of.size() == 1) return {std::move(of.front()), {}};
    return {std::nullopt, std::move(of)};
}

// "Ünit Жар" becomes "unit zhar" and then "unit-zhar". A non-ASCII character outside the table
// goes through unchanged and ends as a separator: "большой" gives "bol-shoy", as the soft sign has
// no letters.
std::string plain_slug(std::string_view text) {
    const std::string lower = fx_presets::text::to_lower(core::trim(text));
    std::string latin;
    for (std::size_t i = 0; i < lower.size();) {
        const core::Utf8Char d = core::decode_utf8(lower, i);
        if (const std::string_view plain = in_latin(d.cp); !plain.empty()) {
            latin += plain;
        } else {
            latin.append(lower, i, d.len);
        }
        i += d.len;
    }
    return slugify(latin);
}

std::string folder_name(std::string_view name) {
    const std::string_view trimmed = core::trim(name);
    if (trimmed.empty()) return {};
    std::string folder = plain_slug(trimmed);
    // Short enough for the hidden names made from it (".saving-{folder}-{pid}-{random}") to stay within a file
    // name's 255 bytes.
    if (folder.size() > kMaxFolderBytes) {
        // The slug is ASCII, so cutting at 120 bytes cannot split a character; a dash left at the
        // cut is then removed.
        folder.resize(kMaxFolderBytes);
        while (!folder.empty() && folder.back() == '-') folder.pop_back();
    }
    // A name with no character that gives a letter or digit, such as one in Japanese script, has
    // an empty slug. It is named by 32 bits of a hash as eight hex digits: 0xbeef gives
    // "kit-0000beef".
    if (folder.empty()) {
        core::SipHash13 hash;
        hash.write(trimmed);
        folder = fmt::format("kit-{:08x}", std::uint32_t(hash.finish()));
    }
    return folder;
}

// A run of other characters gives one dash, and none at the start or end: " -Dry  Kit 2! " becomes
// "dry-kit-2".
std::string slugify(std::string_view text) {
    const std::string lower = fx_presets::text::to_lower(core::trim(text));
    std::string out;
    for (std::size_t i = 0; i < lower.size();) {
        const core::Utf8Char d = core::decode_utf8(lower, i);
        if (d.cp != core::kInvalidUtf8 && d.cp < 0x80 && is_ascii_alnum(d.cp)) {
            out += char(d.cp);
        } else if (!out.empty() && out.back() != '-') {
            out += '-';
        }
        i += d.len;
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

// "808-dry__kit" becomes "808 Dry Kit": empty pieces between separators add no space, and a digit
// has no upper case.
std::string name_from_id(std::string_view id) {
    std::string out;
    std::size_t start = 0;
    // With <=, a last pass may start at the very end, after a closing separator, where the piece
    // is empty; `start` then moves past the size and the loop ends.
    while (start <= id.size()) {
        const std::size_t stop = std::min(id.find_first_of("-_", start), id.size());
        const std::string_view piece = id.substr(start, stop - start);
        if (!piece.empty()) {
            if (!out.empty()) out += ' ';
            // The first character may take several bytes and has to be put in upper case as a
            // whole.
            const std::size_t first = core::decode_utf8(piece, 0).len;
            out += fx_presets::text::to_upper(piece.substr(0, first));
            out += piece.substr(first);
        }
        start = stop + 1;
    }
    return out;
}

}  // namespace dsp::gravlok::library

namespace dsp::gravlok {

// Tries the stored folder first and then looks for the id in the kits folder, so a state still
// finds its kit after the folder has moved.
Resolved resolve(const std::optional<std::filesystem::path>& kit, const std::optional<std::string>& kit_id,
                 std::optional<library::Kind> kind) {
    // An empty id names no kit: the state is read as one that stored none.
    const std::optional<std::string> stored = kit_id && !kit_id->empty() ? kit_id : std::nullopt;
    if (kit && library::holds_kit(*kit)) {
        // Another kit in its place (a folder reused) is not the state's kit; a document that does not read
        // still is, and the load says what is wrong with it.
        const core::Result<kit::SharedManifest> there = kit::manifest(*kit);
        if (!stored || !there || (*there)->id == *stored) return {*kit, {}};
    }
    // The folder's last name, when it is a plain name: the kit's folder name in a kits folder moved elsewhere,
    // and the id of a state that stored none.
    std::string folder;
    if (kit) {
        const std::vector<std::string> parts = kit::components(*kit);
        if (!parts.empty()) {
            const std::string& last = parts.back();
            if (last != "/" && last != "." && last != ".." && core::is_utf8(last)) folder = last;
        }
    }
    // Without a stored id the folder name does duty as the id, which finds a kit whose folder was
    // named after its id.
    const std::string id = stored ? *stored : folder;
    if (id.empty()) return {};
    library::Stored found = library::find_stored(library::kits_root(), id, kind, folder);
    if (!found.kit) return {std::nullopt, std::move(found.could_be)};
    return {std::move(found.kit->path), {}};
}

// Drops the list of candidates: an ambiguous id and an unknown one both give nothing here.
std::optional<std::filesystem::path> resolve_dir(const std::optional<std::filesystem::path>& kit,
                                                 const std::optional<std::string>& kit_id,
                                                 std::optional<library::Kind> kind) {
    return resolve(kit, kit_id, kind).dir;
}

}  // namespace dsp::gravlok
