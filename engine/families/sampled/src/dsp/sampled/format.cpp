// The instrument manifest's reader: the records are taken from the document's positioned tree, and a value
// refused is reported at its line and column.
#include "dsp/sampled/format.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/json_tree.h"
#include "core/manifest_file.h"
#include "core/utf8.h"
#include "dsp/sampled/names.h"

namespace dsp::sampled::format {
namespace {

namespace fs = std::filesystem;
namespace tree = core::json_tree;

using tree::f32;
using tree::f64;
using tree::Fault;
using tree::invalid_type;
using tree::list;
using tree::map;
using tree::Member;
using tree::Node;
using tree::text;
using tree::whole;

std::uint8_t u8(const Node& n) { return whole<std::uint8_t>(n, "u8"); }
std::uint32_t u32(const Node& n) { return whole<std::uint32_t>(n, "u32"); }
std::uint64_t u64(const Node& n) { return whole<std::uint64_t>(n, "u64"); }

// Takes a reader for the bare value, so the same u8 or text serves required and optional fields
// alike.
template <class T>
std::optional<T> opt(const Node& n, T (*value)(const Node&)) {
    return tree::optional(n, value);
}

// Reads an array of exactly two values, such as [1, 127]. A wrong length is reported at the array
// itself. The braces in the return fix the order of evaluation, so when both elements are bad it
// is the first that is reported.
template <class T>
std::pair<T, T> pair(const Node& n, T (*element)(const Node&)) {
    constexpr std::string_view expected = "a tuple of size 2";
    if (n.kind != Node::Kind::array) invalid_type(n, expected);
    if (n.items.size() != 2) {
        throw Fault{fmt::format("invalid length {}, expected {}", n.items.size(), expected), n.event};
    }
    return {element(n.items[0]), element(n.items[1])};
}

U8Pair u8_pair(const Node& n) { return pair(n, u8); }
std::pair<std::uint64_t, std::uint64_t> u64_pair(const Node& n) { return pair(n, u64); }

// The place of a key in its table is the index that record passes to field, and also the place of
// its value in the array form. Moving an entry therefore changes both the reader's cases and which
// array manifests are understood.
struct Key {
    std::string_view name;
    bool required = false;
};

// A record written as an object (unknown keys skipped, no key twice, required keys present) or as an array of
// its values in key order (trailing optional values may be left off). field(index, value) takes each value.
template <std::size_t N, class F>
void record(const Node& n, std::string_view name, const Key (&keys)[N], F&& field) {
    // Members are taken in the order written, so the first bad value or repeated key ends the
    // read, and missing keys are looked for only once the members are through. An unknown key is
    // skipped as a value but still counts as a repeat when it appears twice.
    if (n.kind == Node::Kind::object) {
        bool seen[N] = {};
        // A record has a handful of members; an object with many (unknown keys) is checked through a set.
        constexpr std::size_t kCompareEach = 16;
        names::Set keys_so_far;
        for (std::size_t i = 0; i < n.members.size(); ++i) {
            const Member& m = n.members[i];
            bool repeated = false;
            // At 16 members the pairwise check makes at most 120 comparisons and leaves the set
            // empty. Past that it would grow with the square of the member count, so the set takes
            // over.
            if (n.members.size() <= kCompareEach) {
                for (std::size_t j = 0; j < i && !repeated; ++j) repeated = names::Equal{}(n.members[j].key, m.key);
            } else {
                repeated = !keys_so_far.insert(m.key).second;
            }
            // Reported at the second appearance of the key, before its value is read.
            if (repeated) throw Fault{fmt::format("duplicate field `{}`", m.key), m.key_event};
            for (std::size_t k = 0; k < N; ++k) {
                if (keys[k].name == m.key) {
                    seen[k] = true;
                    field(k, m.value);
                }
            }
        }
        for (std::size_t k = 0; k < N; ++k) {
            if (keys[k].required && !seen[k]) throw Fault{fmt::format("missing field `{}`", keys[k].name), n.event};
        }
        return;
    }
    if (n.kind == Node::Kind::array) {
        // Checked before any value is read, as field has no case for an index of N or more.
        if (n.items.size() > N) {
            throw Fault{fmt::format("invalid length {}, expected fewer elements in array", n.items.size()), n.event};
        }
        for (std::size_t k = 0; k < n.items.size(); ++k) field(k, n.items[k]);
        // Only values at the end can be left off, so a required key late in the table forces those
        // before it to be written. Zone has layers as its sixth key: an array of five values is
        // refused, although only root and layers are required.
        for (std::size_t k = n.items.size(); k < N; ++k) {
            if (keys[k].required) {
                throw Fault{fmt::format("invalid length {}, expected struct {} with {} elements", n.items.size(),
                                        name, N),
                            n.event};
            }
        }
        return;
    }
    invalid_type(n, fmt::format("struct {}", name));
}

// No key is required, so an empty object leaves the members as Art sets them. As in the other
// readers here, the last key is stored by the default case: a key appended to the table without a
// case of its own would overwrite that last field.
Art art(const Node& n) {
    static constexpr Key keys[] = {{"hero"}, {"thumb"},  {"backdrop"}, {"accent"},
                                   {"palette"}, {"credit"}, {"about"}};
    Art a;
    record(n, "Art", keys, [&](std::size_t k, const Node& v) {
        switch (k) {
            case 0: a.hero = text(v); break;
            case 1: a.thumb = text(v); break;
            case 2: a.backdrop = text(v); break;
            case 3: a.accent = text(v); break;
            case 4: a.palette = list(v, text); break;
            case 5: a.credit = text(v); break;
            default: a.about = text(v); break;
        }
    });
    return a;
}

// open is the note of the unfretted string; Manifest::problems adds a fret number to it to get the
// note played.
StringDef string_def(const Node& n) {
    static constexpr Key keys[] = {{"name", true}, {"open", true}};
    StringDef s;
    record(n, "StringDef", keys, [&](std::size_t k, const Node& v) {
        if (k == 0) s.name = text(v);
        else s.open = u8(v);
    });
    return s;
}

Fretted fretted(const Node& n) {
    static constexpr Key keys[] = {{"strings", true}, {"frets"}};
    Fretted f;
    record(n, "Fretted", keys, [&](std::size_t k, const Node& v) {
        if (k == 0) f.strings = list(v, string_def);
        else f.frets = u8(v);
    });
    return f;
}

// string counts from 0 into the strings of the fretted record. Whether such a string exists cannot
// be told here, since that record belongs to the manifest; Manifest::problems compares the two.
Position position(const Node& n) {
    static constexpr Key keys[] = {{"string", true}, {"fret", true}};
    Position p;
    record(n, "Position", keys, [&](std::size_t k, const Node& v) {
        if (k == 0) p.string = u8(v);
        else p.fret = u8(v);
    });
    return p;
}

// Gives opt the plain one-argument function it takes a pointer to.
float f32_value(const Node& n) { return f32(n); }

// Fields read through opt can stay without a value, which keeps "not given" apart from 0; gain_db
// and tune_cents go straight into plain numbers.
Sample sample(const Node& n) {
    static constexpr Key keys[] = {{"files", true}, {"gain_db"}, {"tune_cents"}, {"loop_frames"}, {"peak_db"},
                                   {"heard_vel"},   {"root"},    {"offset"},     {"end"}};
    Sample s;
    record(n, "Sample", keys, [&](std::size_t k, const Node& v) {
        switch (k) {
            case 0: s.files = map(v, text); break;
            case 1: s.gain_db = f32(v); break;
            case 2: s.tune_cents = f32(v); break;
            case 3: s.loop_frames = opt(v, u64_pair); break;
            case 4: s.peak_db = opt(v, f32_value); break;
            case 5: s.heard_vel = opt(v, u8); break;
            case 6: s.root = opt(v, u8); break;
            case 7: s.offset = opt(v, u64); break;
            default: s.end = opt(v, u64); break;
        }
    });
    return s;
}

// vel holds the lowest and highest velocity, both included. An empty rr list is accepted here, and
// normalise later drops the layer.
Layer layer(const Node& n) {
    static constexpr Key keys[] = {{"vel", true}, {"rr", true}};
    Layer l;
    record(n, "Layer", keys, [&](std::size_t k, const Node& v) {
        if (k == 0) l.vel = u8_pair(v);
        else l.rr = list(v, sample);
    });
    return l;
}

// keys may be absent, in which case Manifest::problems takes the zone to span its root alone.
Zone zone(const Node& n) {
    static constexpr Key keys[] = {{"root", true}, {"keys"}, {"position"}, {"pedal"}, {"from"}, {"layers", true}};
    Zone z;
    record(n, "Zone", keys, [&](std::size_t k, const Node& v) {
        switch (k) {
            case 0: z.root = u8(v); break;
            case 1: z.keys = opt(v, u8_pair); break;
            case 2: z.position = opt(v, position); break;
            case 3: z.pedal = opt(v, text); break;
            case 4: z.from = opt(v, u8); break;
            default: z.layers = list(v, layer); break;
        }
    });
    return z;
}

// kind is stored as any text, and for_ as any id. An unknown kind or an id that no articulation
// has does not stop the read; Manifest::problems tells of it.
Articulation articulation(const Node& n) {
    static constexpr Key keys[] = {{"id", true}, {"name"}, {"kind", true}, {"mode"}, {"keyswitch"},
                                   {"for"},      {"on"},   {"via"},        {"zones"}};
    Articulation a;
    record(n, "Articulation", keys, [&](std::size_t k, const Node& v) {
        switch (k) {
            case 0: a.id = text(v); break;
            case 1: a.name = text(v); break;
            case 2: a.kind = text(v); break;
            case 3: a.mode = text(v); break;
            case 4: a.keyswitch = opt(v, u8); break;
            case 5: a.for_ = opt(v, text); break;
            case 6: a.on = opt(v, text); break;
            case 7: a.via = opt(v, text); break;
            default: a.zones = list(v, zone); break;
        }
    });
    return a;
}

// No key is required, so an empty object reads as a manifest of default values. What a manifest
// ought to contain is judged by Manifest::problems, while this reader refuses only what it cannot
// store.
Manifest manifest(const Node& n, const std::function<bool()>& stop) {
    static constexpr Key keys[] = {{"format"}, {"id"},     {"name"},     {"profile"},  {"family"}, {"tags"},
                                   {"about"},  {"license"}, {"credit"},  {"source"},   {"outputs"}, {"range"},
                                   {"level_db"}, {"fretted"}, {"articulations"}, {"play"}, {"made"}, {"art"}};
    Manifest m;
    record(n, "Manifest", keys, [&](std::size_t k, const Node& v) {
        switch (k) {
            case 0: m.format = u32(v); break;
            case 1: m.id = text(v); break;
            case 2: m.name = text(v); break;
            case 3: m.profile = text(v); break;
            case 4: m.family = text(v); break;
            case 5: m.tags = list(v, text); break;
            case 6: m.about = text(v); break;
            case 7: m.license = text(v); break;
            case 8: m.credit = text(v); break;
            case 9: m.source = text(v); break;
            case 10: m.outputs = list(v, text); break;
            case 11: m.range = u8_pair(v); break;
            case 12: m.level_db = f32(v); break;
            case 13: m.fretted = opt(v, fretted); break;
            case 14:
                m.articulations = list(v, [&](const Node& a) {
                    // Asked once before each articulation, so a stop takes effect between two of
                    // them. The throw unwinds through list and record to the catch in parse. An
                    // empty stop function is allowed, hence the test before the call.
                    if (stop && stop()) throw Fault{"the read was stopped", a.event};
                    return articulation(a);
                });
                break;
            case 15: m.play = map(v, f64); break;
            case 16: m.made = map(v, text); break;
            default: m.art = opt(v, art); break;
        }
    });
    return m;
}

// Only repeats inside the maps ("files", "play", "made") survive to the records; the record reader refuses
// the others with its own message and place.
bool keep_every_repeat(std::size_t, std::string_view) { return false; }


// Texts in byte order, searched by std::string_view; counts its comparisons as the hashed lookups do.
struct Ordered {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        names::count();
        return a < b;
    }
};

}  // namespace

std::string generic() { return "generic"; }
std::string switch_mode() { return "switch"; }
// Manifest::read puts this in place of an empty output list, so a manifest that came through it
// has at least one output.
std::vector<std::string> main_out() { return {"main"}; }

// Judges the text of the path alone and does not look at the disk: a result does not mean that the
// file exists.
std::optional<fs::path> Art::path(const fs::path& dir, std::string_view file) {
    if (file.empty() || !inside_package(file)) return std::nullopt;
    return dir / fs::path(std::string(file));
}

bool inside_package(std::string_view file) {
    // A leading slash has to be refused because joining an absolute path to a directory with the /
    // operator discards the directory.
    if (file.empty() || file.front() == '/' || file.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= file.size()) {
        std::size_t end = file.find('/', start);
        // The last segment has no slash after it and ends with the text. start then becomes size +
        // 1, which ends the loop.
        if (end == std::string_view::npos) end = file.size();
        // Whole segments are compared: "a/../b" is refused, while "take..2.wav" passes because its
        // dots are only part of a name.
        if (file.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}


// Works in two passes, first the text into a tree and then the tree into records. The record
// readers report by throwing Fault, which the catch below turns into an error result. The manifest
// comes back as written, neither sorted nor pruned; Manifest::read does that afterwards.
core::Result<Manifest> parse(std::string_view text, const std::function<bool()>& stop) {
    tree::Options options;
    options.strict.refuse_repeat = keep_every_repeat;
    options.trailing = "trailing characters";
    options.stop = stop;
    core::Result<Node> root = tree::read(text, options);
    if (!root) return core::error(root.error());
    try {
        return manifest(*root, stop);
    } catch (const Fault& fault) {
        if (stop && stop()) return core::error(fault.message);  // not worth finding its place
        return core::error(tree::place(text, fault, options));
    }
}

core::Result<Manifest> Manifest::read(const fs::path& dir, const std::function<bool()>& stop) {
    core::Result<Manifest> m = core::read_manifest<Manifest>(
        dir, "instrument.json", "instrument", [&](std::string_view text) { return parse(text, stop); });
    if (!m) return m;
    if (m->outputs.empty()) m->outputs = main_out();
    m->normalise();
    return m;
}

// Puts layers and zones into the order that later code can count on; the velocity check in
// problems walks the layers upwards and would see gaps in an unsorted list. Both sorts are stable,
// so equal entries keep their order from the manifest. An articulation left without zones stays.
void Manifest::normalise() {
    for (Articulation& a : articulations) {
        for (Zone& z : a.zones) {
            std::erase_if(z.layers, [](const Layer& l) { return l.rr.empty(); });
            std::stable_sort(z.layers.begin(), z.layers.end(),
                             [](const Layer& x, const Layer& y) { return x.vel.first < y.vel.first; });
        }
        // Has to come after the layers are pruned: a zone whose layers all lacked samples has only
        // now become empty.
        std::erase_if(a.zones, [](const Zone& z) { return z.layers.empty(); });
        std::stable_sort(a.zones.begin(), a.zones.end(), [](const Zone& x, const Zone& y) {
            if (x.root != y.root) return x.root < y.root;
            // A zone without a position sorts as string -1, ahead of string 0. Zones of root 60 on
            // string 2, on no string and on string 0 end up as none, 0, 2.
            const int sx = x.position ? int(x.position->string) : -1;
            const int sy = y.position ? int(y.position->string) : -1;
            return sx < sy;
        });
    }
}

// Collects messages and changes nothing; an empty list means that none of these checks objected.
// Without dir the sample paths are still judged, but the disk is not searched for them. The layers
// must already be sorted by normalise.
std::vector<std::string> Manifest::problems(const Manifest& m, const std::optional<fs::path>& dir) {
    std::vector<std::string> out;
    // Every line said so far, in order, for the question whether one starts with a zone's lead.
    std::set<std::string, Ordered> said;
    auto say = [&](std::string line) {
        // The set takes its copy first, because the next line moves the text away.
        said.insert(line);
        out.push_back(std::move(line));
    };
    static constexpr std::string_view profiles[] = {"generic", "fretted", "organ", "keys"};
    if (std::find(std::begin(profiles), std::end(profiles), m.profile) == std::end(profiles)) {
        say(fmt::format("unknown profile {} (plays as generic)", core::shown_text(m.profile)));
    }
    if (m.profile == "fretted" && (!m.fretted || m.fretted->strings.empty())) {
        say("fretted profile without strings");
    }
    names::Set ids;
    for (const Articulation& a : m.articulations) {
        // The ids are gathered only if some articulation uses for_, and one pass takes them all,
        // hence the break. With no such articulation the set stays empty and the check below does
        // not consult it.
        if (a.for_) {
            for (const Articulation& b : m.articulations) ids.insert(b.id);
            break;
        }
    }
    static constexpr std::string_view kinds[] = {"noise", "legato", "sustain", "oneshot", "release"};
    for (const Articulation& a : m.articulations) {
        if (std::find(std::begin(kinds), std::end(kinds), a.kind) == std::end(kinds)) {
            say(fmt::format("{}: unknown kind {}", a.id, core::shown_text(a.kind)));
        }
        if (a.for_ && !ids.contains(std::string_view(*a.for_))) {
            say(fmt::format("{}: `for` names missing articulation {}", a.id, *a.for_));
        }
        for (const Zone& z : a.zones) {
            const unsigned lo = z.keys ? z.keys->first : z.root;
            const unsigned hi = z.keys ? z.keys->second : z.root;
            // Also catches reversed keys: no root lies within 64..60.
            if (z.root < lo || z.root > hi) {
                say(fmt::format("{} zone {}: keys {}..{} do not contain the root", a.id, z.root, lo, hi));
            }
            if (a.kind != "noise" && a.kind != "release" && !z.layers.empty()) {
                // next is the velocity the following layer must start at. Layers 1..63 and 64..127
                // move it from 1 to 64 to 128, which is full cover. It is wider than the stored
                // bytes, so an upper end of 255 gives 256 and does not wrap to 0.
                unsigned next = 1;
                bool gap = false;
                for (const Layer& l : z.layers) {
                    // An overlap fails like a gap: after 1..64 the next layer must start at 65,
                    // not 64. The second condition refuses a reversed layer such as 64..10, which
                    // would pull next back down.
                    if (l.vel.first == next && l.vel.second >= next) {
                        next = unsigned(l.vel.second) + 1;
                    } else {
                        say(fmt::format("{} zone {}: velocity layers must cover 1..127 without gaps", a.id, z.root));
                        gap = true;
                        break;
                    }
                }
                if (!gap && next != 128) {
                    // The lead has just the articulation's id and the root, so any earlier line
                    // about this zone, or about another zone of the same articulation and root,
                    // keeps this message back. The colon stops zone 6 from matching lines about
                    // zone 60.
                    const std::string lead = fmt::format("{} zone {}:", a.id, z.root);
                    // The first line not before the lead in order is the one that starts with it, if any does.
                    const auto first = said.lower_bound(lead);
                    const bool before = first != said.end() && first->starts_with(lead);
                    if (!before) say(fmt::format("{} velocity layers stop at {}", lead, next - 1));
                }
            }
            if (z.position && m.fretted) {
                const Position& p = *z.position;
                if (p.string >= m.fretted->strings.size()) {
                    say(fmt::format("{} zone {}: string {} does not exist", a.id, z.root, p.string));
                } else {
                    // With an open note of 40, fret 5 gives 45; a zone whose root is 46 is then
                    // reported as "fret 5 is note 45".
                    const unsigned note = unsigned(m.fretted->strings[p.string].open) + p.fret;
                    if (note != z.root) {
                        say(fmt::format("{} zone {}: string {} fret {} is note {}", a.id, z.root, p.string, p.fret,
                                        note));
                    }
                }
            }
            for (const Layer& l : z.layers) {
                for (const Sample& s : l.rr) {
                    for (const auto& [output, file] : s.files) {
                        (void)output;
                        // A refused path is reported once for this entry and skipped, so it is not
                        // joined to dir or looked up.
                        if (!inside_package(file)) {
                            say(fmt::format("sample {} leaves the package", core::shown_text(file)));
                            continue;
                        }
                        if (!dir) continue;
                        std::error_code ec;
                        // The form with an error code does not throw; a file whose status cannot
                        // be read gives false and is listed as missing.
                        if (!fs::is_regular_file(*dir / fs::path(file), ec)) say(fmt::format("missing sample {}", file));
                    }
                }
            }
        }
    }
    return out;
}

}  // namespace dsp::sampled::format
