/*
 * Turns the set text into SetDef records, finds one by a free-form query and reads its chord words
 * in a chosen key. A set keeps its chords as text, so the same words can be read again in another
 * key. The sets() list is built on the first call and constant from then on, so the pointers
 * find_set gives stay good until the process exits. parse_sets returns its faults as errors, while
 * sets() and chords() abort, because their return types have no room for one.
 */
#include "marlune/library.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/text.h"
#include "core/utf8.h"
#include "marlune/text.h"

namespace marlune::library {
namespace {

// Columns follow the field order of ProducerDef: voices, register, lowest and highest note, bass,
// style, rootless. The sets hold pointers into this array. Row order matters in one place:
// producer() falls back to index 1, so "piano" has to stay second.
constexpr ProducerDef kProducers[] = {
    {"stab", "four-note close stabs, rootless over the bass, up where they cut", 4, 67, 57, 86, 1, 0, 1},
    {"piano", "two-hand piano: close chord with its root, bass an octave down", 4, 64, 52, 84, 1, 0, 0},
    {"organ", "close organ chords in the middle register", 4, 63, 53, 80, 1, 0, 1},
    {"neo", "drop-2 rootless voicings with the tensions on top", 5, 64, 52, 86, 1, 3, 1},
    {"gospel", "tight five-note upper structures over the bass", 5, 68, 57, 88, 1, 0, 1},
    {"pop", "open triads and add9s, root in the bass", 4, 62, 50, 84, 1, 1, 0},
    {"rock", "low, full triads like a rhythm guitar", 3, 57, 47, 74, 1, 0, 0},
    {"guitar", "open guitar-like shapes", 4, 60, 48, 80, 1, 1, 0},
    {"trap", "dark close chords in the low-mid register, no bass (the 808 has it)", 4, 60, 50, 76, 0, 0, 0},
    {"keys", "drop-2 electric piano voicings", 4, 62, 52, 82, 1, 3, 1},
    {"jazz", "drop-2 rootless piano voicings", 4, 62, 52, 82, 1, 3, 1},
    {"lush", "wide spread voicings for pads and supersaws", 5, 62, 48, 88, 1, 2, 0},
    {"anthem", "big spread triads and add9s", 4, 62, 48, 86, 1, 2, 0},
    {"strings", "orchestral spread with the root low", 4, 60, 45, 84, 1, 2, 0},
    {"funk", "high, tight stabs", 4, 70, 60, 88, 1, 0, 1},
    {"quartal", "chords stacked in fourths", 4, 64, 52, 88, 1, 6, 0},
};

// Splits on spaces and tabs only. A run of them counts as one separator, and blank text gives an
// empty list.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        const std::size_t start = at;
        while (at < text.size() && text[at] != ' ' && text[at] != '\t') ++at;
        // Trailing blanks leave `start` at the end of the text, and this test keeps them from
        // adding an empty word.
        if (at > start) out.emplace_back(text.substr(start, at - start));
    }
    return out;
}

// The result is a view into the argument, so it must not outlive the string it was given.
std::string_view without_bangs(std::string_view word) {
    while (!word.empty() && word[0] == '!') word.remove_prefix(1);
    return word;
}

std::string lower(std::string_view text) {
    std::string s(text);
    for (char& c : s) c = core::ascii_lower(c);
    return s;
}

}  // namespace

std::span<const ProducerDef> producers() noexcept { return kProducers; }

const ProducerDef& producer(std::string_view name) noexcept {
    for (const ProducerDef& p : kProducers) {
        if (p.name == name) return p;
    }
    // Because of this fallback, a misspelt producer in a set header is not a parse error: the set
    // takes the piano layout.
    return kProducers[1];
}

// A header line reads "@name|genre|moods|key|producer|about", and the chord lines after it fill
// the set it opened, in any order. The first fault ends the parse with its line number. List
// lengths can only be checked once all lines are read.
core::Result<std::vector<SetDef>> parse_sets(std::string_view text) {
    std::vector<SetDef> out;
    std::size_t number = 0;
    std::size_t at = 0;
    auto fail = [&](const std::string& message) { return core::error(fmt::format("sets.txt line {}: {}", number, message)); };
    // The bound is inclusive so that empty text, or the end after a final newline, is read as one
    // more blank line. substr accepts a start equal to the size.
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = core::trim(line);
        if (line.empty() || line[0] == '#') {
            if (end == text.size()) break;
            continue;
        }
        if (line[0] == '@') {
            std::vector<std::string_view> fields;
            std::string_view rest = line.substr(1);
            // The number of fields is the number of bars plus one, and empty fields count. A bar
            // inside the about text would therefore make a seventh field and fail the check below.
            for (;;) {
                const std::size_t bar = rest.find('|');
                fields.push_back(core::trim(rest.substr(0, bar)));
                if (bar == std::string_view::npos) break;
                rest.remove_prefix(bar + 1);
            }
            if (fields.size() != 6) return fail("a set header has 6 fields");
            // The key has to be known before any chord line, since those words are checked against
            // it.
            auto key = theory::Key::parse(fields[3]);
            if (!key) return fail(key.error());
            SetDef set;
            set.name = std::string(fields[0]);
            set.genre = lower(fields[1]);
            set.moods = words(fields[2]);
            set.key = *key;
            set.producer = &producer(fields[4]);
            set.about = std::string(fields[5]);
            out.push_back(std::move(set));
        } else {
            if (out.empty()) return fail("chords before a set header");
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) return fail("expected main:, colour: or rich:");
            const std::string_view name = core::trim(line.substr(0, colon));
            SetDef& set = out.back();
            std::vector<std::string>* list = nullptr;
            if (name == "main") {
                list = &set.main;
            } else if (name == "colour" || name == "color") {
                list = &set.colour;
            } else if (name == "rich") {
                list = &set.rich;
            } else {
                return fail(fmt::format("unknown line '{}'", name));
            }
            std::vector<std::string> chord_words = words(line.substr(colon + 1));
            // The words are parsed here only to check them and the chords are dropped. chords()
            // depends on this check when it reads the same words later.
            for (const std::string& w : chord_words) {
                auto chord = theory::parse_roman(without_bangs(w), set.key);
                if (!chord) return fail(chord.error());
            }
            if (list == &set.main) {
                // The flags run parallel to `main`, so a repeated main line replaces both. They
                // are taken from the words before the list is moved away below.
                set.chromatic.clear();
                for (const std::string& w : chord_words) set.chromatic.push_back(!w.empty() && w[0] == '!');
            }
            *list = std::move(chord_words);
        }
        if (end == text.size()) break;
    }
    // slot_chords indexes seven main and five colour chords without checking sizes, so a set of
    // other lengths must not get past here.
    for (const SetDef& set : out) {
        if (set.main.size() != 7 || set.colour.size() != 5 || !(set.rich.empty() || set.rich.size() == 7)) {
            return core::error(fmt::format("set '{}' needs 7 main and 5 colour chords", set.name));
        }
    }
    return out;
}

const std::vector<SetDef>& sets() {
    // A function-local static: concurrent first callers wait for the one parse.
    static const std::vector<SetDef> kSets = [] {
        auto parsed = parse_sets(sets_text());
        if (!parsed) {
            std::fprintf(stderr, "sets.txt parses: %s\n", parsed.error().c_str());
            std::abort();
        }
        return std::move(parsed.value());
    }();
    return kSets;
}

// Lower-cases the text and joins its runs of letters and digits with single dashes: "Deep  House!"
// gives "deep-house" and "R&B" gives "r-b". Text without letters or digits gives an empty slug.
std::string slug(std::string_view text) {
    std::string out;
    bool gap = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const core::Utf8Char ch = core::decode_utf8(text, at);
        // A decoded length of 0 is taken as one byte, so the loop moves on for every input.
        const std::size_t len = ch.len ? ch.len : 1;
        const unsigned char c = static_cast<unsigned char>(text[at]);
        // ASCII letters and digits are kept; every other ASCII byte is a separator. Characters beyond ASCII count
        // as letters (the set names are ASCII; a query's own letters stay in its slug).
        const bool alnum = c >= 0x80 ? !core::is_white_space(ch.cp) : std::isalnum(c) != 0;
        if (alnum) {
            // The dash waits for the next letter, so the slug never starts or ends with one.
            if (gap && !out.empty()) out += '-';
            gap = false;
            if (c < 0x80) {
                out += core::ascii_lower(char(c));
            } else {
                out.append(text.substr(at, len));
            }
        } else {
            gap = true;
        }
        at += len;
    }
    return out;
}

// Brings different spellings of a genre to one form. "R&B" becomes "r b", then "rnb", then "r&b",
// and "RnB" joins it at the second step; "Lofi" and "lo-fi" both end as "lo fi".
std::string norm(std::string_view text) {
    std::string s = lower(core::trim(text));
    for (char& c : s) {
        if (c == '&' || c == '-' || c == '_') c = ' ';
    }
    std::string joined;
    for (const std::string& w : words(s)) {
        if (!joined.empty()) joined += ' ';
        joined += w;
    }
    replace_all(joined, "r b", "rnb");
    replace_all(joined, "rnb", "r&b");
    replace_all(joined, "lofi", "lo fi");
    return joined;
}

// The exact pass runs over all sets first, so a full name wins over a partial match that stands
// earlier in the list.
const SetDef* find_set(std::string_view query) {
    const std::string q = slug(query);
    const auto& all = sets();
    for (const SetDef& s : all) {
        if (slug(s.name) == q) return &s;
    }
    const std::string nq = norm(query);
    for (const SetDef& s : all) {
        // Both tests are made on one set before the next, so an earlier set of the right genre
        // wins over a later one whose name contains the query.
        if (slug(s.name).find(q) != std::string::npos || norm(s.genre) == nq) return &s;
    }
    return nullptr;
}

theory::ChordSym richer(const theory::ChordSym& chord, const theory::Key& key) { return theory::enrich(chord, key, 1); }

SetChords chords(const SetDef& set, const std::optional<theory::Key>& key) {
    SetChords c;
    c.key = key ? *key : set.key;
    auto read = [&](const std::string& word) {
        auto chord = theory::parse_roman(without_bangs(word), c.key);
        // Every word was read when the text was parsed; the key changes only the spelling and roots.
        if (!chord) {
            std::fprintf(stderr, "sets.txt parses: %s\n", chord.error().c_str());
            std::abort();
        }
        return std::move(chord.value());
    };
    for (const std::string& w : set.main) c.main.push_back(read(w));
    for (const std::string& w : set.colour) c.colour.push_back(read(w));
    // Rich chords pair with main chords by index. A set without its own gets one derived from each
    // main chord, which is why `main` is read first.
    if (set.rich.size() == 7) {
        for (const std::string& w : set.rich) c.rich.push_back(read(w));
    } else {
        for (const theory::ChordSym& m : c.main) c.rich.push_back(richer(m, c.key));
    }
    return c;
}

}  // namespace marlune::library
