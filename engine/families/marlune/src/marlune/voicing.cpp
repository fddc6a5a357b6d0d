#include "marlune/voicing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace marlune::voicing {
namespace {

constexpr std::size_t kMaxPicks = 8;

// An insertion sort: short fixed arrays (std::sort draws a false array-bounds warning from GCC 12 here).
void sort_notes(std::uint8_t* a, std::size_t n) noexcept {
    for (std::size_t i = 1; i < n; ++i) {
        const std::uint8_t x = a[i];
        std::size_t j = i;
        while (j > 0 && a[j - 1] > x) {
            a[j] = a[j - 1];
            --j;
        }
        a[j] = x;
    }
}

struct Pick {
    std::uint8_t interval;  // above the root, mod 12
    std::uint8_t degree;
};

struct Picks {
    std::array<Pick, kMaxPicks> items{};
    std::size_t count = 0;

    bool has_interval(std::uint8_t i) const noexcept {
        for (std::size_t k = 0; k < count; ++k) {
            if (items[k].interval == i) return true;
        }
        return false;
    }
    void add(std::uint8_t semis, std::uint8_t degree) noexcept {
        const auto i = std::uint8_t(semis % 12);
        if (count >= kMaxPicks || has_interval(i)) return;
        items[count++] = {i, degree};
    }
};

// A candidate voicing: notes with the degree of each.
struct Candidate {
    std::array<int, kMaxNotes> notes{};
    std::array<std::uint8_t, kMaxNotes> degrees{};
    std::size_t count = 0;
};

void sort_candidate(Candidate& c) noexcept {
    for (std::size_t i = 1; i < c.count; ++i) {
        const int n = c.notes[i];
        const std::uint8_t d = c.degrees[i];
        std::size_t j = i;
        while (j > 0 && c.notes[j - 1] > n) {
            c.notes[j] = c.notes[j - 1];
            c.degrees[j] = c.degrees[j - 1];
            --j;
        }
        c.notes[j] = n;
        c.degrees[j] = d;
    }
}

Picks choose(const Chord& c, const VoiceCfg& cfg, std::size_t& voices) noexcept {
    const std::size_t n = std::min<std::size_t>(c.count, Chord::kMaxTones);
    std::size_t v = std::min<std::size_t>(cfg.voices, 6);
    if (v < 3) v = 2;
    voices = v;
    Picks p;
    if (n == 2 && c.has(5, 0)) {
        for (std::size_t i = 0; i < n; ++i) p.add(c.semis[i], c.degrees[i]);
        return p;
    }
    const bool root_optional = n >= 4 && (cfg.bass != 0 || cfg.rootless || cfg.style == shell) && !c.has(7, -2);
    const bool eleven = c.has(11, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t d = c.degrees[i];
        if (d != 2 && d != 3 && d != 4) continue;
        if (d == 3 && c.alts[i] == 0 && eleven) continue;
        p.add(c.semis[i], d);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (c.degrees[i] == 6 || c.degrees[i] == 7) p.add(c.semis[i], c.degrees[i]);
    }
    if (!(cfg.style == shell && p.count >= 2)) {
        for (std::size_t i = 0; i < n; ++i) {
            if (c.degrees[i] == 5 && c.alts[i] != 0) p.add(c.semis[i], 5);
        }
    }
    std::size_t tensions = 0;
    const std::size_t tension_limit = cfg.style == shell ? 1 : kMaxPicks;
    for (std::uint8_t degree : {13, 11, 9}) {
        for (std::size_t i = 0; i < n && tensions < tension_limit; ++i) {
            if (c.degrees[i] != degree) continue;
            ++tensions;
            p.add(c.semis[i], degree);
        }
    }
    if (n < 4 || p.count < 3 || (cfg.style != shell && p.count < v)) {
        for (std::size_t i = 0; i < n; ++i) {
            if (c.degrees[i] == 5 && c.alts[i] == 0) p.add(c.semis[i], 5);
        }
    }
    if (p.count < 3 || !root_optional) {
        bool root = false;
        for (std::size_t k = 0; k < p.count; ++k) root = root || p.items[k].degree == 1;
        if (!root) {
            const std::size_t at = std::min(p.count, v - 1);
            if (at < p.count) {
                p.items[at] = {0, 1};
            } else if (p.count < kMaxPicks) {
                p.items[p.count++] = {0, 1};
            }
        }
    }
    p.count = std::min(p.count, v);
    for (std::size_t i = 1; i < p.count; ++i) {
        const Pick x = p.items[i];
        std::size_t j = i;
        while (j > 0 && p.items[j - 1].interval > x.interval) {
            p.items[j] = p.items[j - 1];
            --j;
        }
        p.items[j] = x;
    }
    return p;
}

int quartal_rank(int d) noexcept {
    switch (d) {
        case 5: return 0;
        case 6: return 1;
        case 4: return 2;
        case 7: return 3;
        case 3: return 4;
        default: return d + 5;
    }
}

Candidate build(const Picks& p, std::size_t r, int octave, int root_pc, std::uint8_t style) noexcept {
    Candidate c;
    const std::size_t m = p.count;
    int bottom = (root_pc + p.items[r].interval) % 12 + 12 * octave;
    c.notes[0] = bottom;
    c.degrees[0] = p.items[r].degree;
    c.count = 1;
    if (style == quartal) {
        std::array<bool, kMaxPicks> used{};
        used[r] = true;
        int prev = bottom;
        int prev_pc = (root_pc + p.items[r].interval) % 12;
        for (std::size_t step = 1; step < m; ++step) {
            std::size_t best = m;
            int best_rank = 0, best_d = 0;
            for (std::size_t k = 0; k < m; ++k) {
                if (used[k]) continue;
                int d = ((root_pc + p.items[k].interval) % 12 - prev_pc + 12) % 12;
                if (d == 0) d = 12;
                const int rank = quartal_rank(d);
                if (best == m || rank < best_rank) {
                    best = k, best_rank = rank, best_d = d;
                }
            }
            used[best] = true;
            prev += best_d;
            prev_pc = (prev_pc + best_d) % 12;
            c.notes[c.count] = prev;
            c.degrees[c.count] = p.items[best].degree;
            ++c.count;
        }
    } else {
        int prev = bottom;
        for (std::size_t step = 1; step < m; ++step) {
            const Pick& x = p.items[(r + step) % m];
            const int pc = (root_pc + x.interval) % 12;
            int d = (pc - prev % 12 + 12) % 12;
            if (d == 0) d = 12;
            prev += d;
            c.notes[c.count] = prev;
            c.degrees[c.count] = x.degree;
            ++c.count;
        }
        // c is the close stack, lowest first.
        if (style == open || style == spread) {
            if (style == open) {
                if (c.count >= 3) c.notes[1] += 12;
                if (c.count >= 5) c.notes[3] += 12;
            } else {
                for (std::size_t i = 1; i < c.count; i += 2) c.notes[i] += 12;
            }
            if (m == 3 && c.count == 3) {
                c.notes[3] = bottom + 12;
                c.degrees[3] = c.degrees[0];
                c.count = 4;
            }
        } else if (style == drop2 && c.count >= 4) {
            c.notes[c.count - 2] -= 12;
        } else if (style == drop3 && c.count >= 4) {
            c.notes[c.count - 3] -= 12;
        }
    }
    for (std::size_t i = 0; i < c.count; ++i) c.notes[i] = std::clamp(c.notes[i], 0, 127);
    sort_candidate(c);
    Candidate out;
    for (std::size_t i = 0; i < c.count; ++i) {
        bool seen = false;
        for (std::size_t k = 0; k < out.count; ++k) seen = seen || out.notes[k] == c.notes[i];
        if (seen) continue;
        out.notes[out.count] = c.notes[i];
        out.degrees[out.count] = c.degrees[i];
        ++out.count;
    }
    return out;
}

bool top_ok(std::uint8_t top, std::uint8_t degree) noexcept {
    switch (top) {
        case 3: return degree == 2 || degree == 3 || degree == 4;
        case 7: return degree == 7 || degree == 6;
        case 9: return degree >= 9 || degree == 6;
        default: return degree == top;
    }
}

float cost(const Candidate& c, const VoiceCfg& cfg, const Voiced& prev) noexcept {
    float sum = 0.0f;
    for (std::size_t i = 0; i < c.count; ++i) sum += float(c.notes[i]);
    const float mean = sum / float(c.count);
    const float reg = float(cfg.register_);
    float total = 0.0f;
    if (cfg.lead && prev.count > 0) {
        float lead = 0.0f;
        if (prev.count == c.count) {
            for (std::size_t i = 0; i < c.count; ++i) lead += float(std::abs(c.notes[i] - int(prev.notes[i])));
        } else {
            float a = 0.0f, b = 0.0f;
            for (std::size_t i = 0; i < c.count; ++i) {
                int best = 1000;
                for (std::size_t k = 0; k < prev.count; ++k) best = std::min(best, std::abs(c.notes[i] - int(prev.notes[k])));
                a += float(best);
            }
            for (std::size_t k = 0; k < prev.count; ++k) {
                int best = 1000;
                for (std::size_t i = 0; i < c.count; ++i) best = std::min(best, std::abs(c.notes[i] - int(prev.notes[k])));
                b += float(best);
            }
            lead = 0.5f * (a + b);
        }
        total = lead + 0.35f * std::abs(mean - reg);
    } else {
        total = 1.5f * std::abs(mean - reg);
    }
    for (std::size_t i = 0; i + 1 < c.count; ++i) {
        const int l = c.notes[i];
        const int iv = c.notes[i + 1] - l;
        if (iv < 5 && l < 55) {
            total += 3.0f;
        } else if (iv < 3 && l < 60) {
            total += 2.0f;
        }
        if (iv == 1 && l < 66) total += 1.0f;
    }
    if (cfg.top != 0 && !top_ok(cfg.top, c.degrees[c.count - 1])) total += 14.0f;
    return total;
}

}  // namespace

std::span<const std::uint8_t> Notes::as_slice() const noexcept {
    if (count > kMaxNotes) {
        std::fputs("a note list holds at most 12 notes\n", stderr);
        std::abort();
    }
    return {notes.data(), count};
}

Notes Voiced::all() const noexcept {
    Notes n;
    if (bass != 0) n.notes[n.count++] = bass;
    for (std::size_t i = 0; i < count && i < kMaxNotes && n.count < kMaxNotes; ++i) {
        bool taken = false;
        for (std::size_t k = 0; k < n.count; ++k) taken = taken || n.notes[k] == notes[i];
        if (!taken) n.notes[n.count++] = notes[i];
    }
    sort_notes(n.notes.data(), n.count);
    return n;
}

Voiced voice(const Chord& chord, const VoiceCfg& cfg, const Voiced& previous) noexcept {
    Voiced out;
    std::size_t voices = 2;
    const Picks p = choose(chord, cfg, voices);
    if (p.count == 0) return out;

    const int hi_cfg = cfg.range_hi, lo_cfg = cfg.range_lo;
    const int lo = std::min(lo_cfg, std::max(hi_cfg - 6, 0));
    const int hi = std::max(hi_cfg, lo_cfg + 6);

    bool have_in = false, have_out = false;
    float best_in = 0.0f, best_out = 0.0f;
    Candidate in_best, out_best;
    for (std::size_t r = 0; r < p.count; ++r) {
        for (int k = 1; k <= 8; ++k) {
            const Candidate c = build(p, r, k, chord.root_pc % 12, cfg.style);
            if (c.count == 0) continue;
            const int low = c.notes[0], high = c.notes[c.count - 1];
            if (!(low < 111 && high >= 30)) continue;
            const float cst = cost(c, cfg, previous);
            if (low >= lo && high <= hi) {
                if (!have_in || cst < best_in) have_in = true, best_in = cst, in_best = c;
            } else {
                const float penalty = cst + 10.0f * float(std::max(lo - low, 0) + std::max(high - hi, 0));
                if (!have_out || penalty < best_out) have_out = true, best_out = penalty, out_best = c;
            }
        }
    }
    if (!have_in && !have_out) return out;
    const Candidate& best = have_in ? in_best : out_best;
    for (std::size_t i = 0; i < best.count; ++i) out.notes[i] = std::uint8_t(best.notes[i]);
    out.count = std::uint8_t(best.count);

    const int low = out.notes[0];
    const int bass_pc = chord.bass_pc % 12;
    if (cfg.bass == 1 || cfg.bass == 2) {
        const int limit = std::min(low, 57) - 12 * cfg.bass + 7;
        int b = limit - ((limit - bass_pc) % 12 + 12) % 12;
        while (b < 28) b += 12;
        if (b >= low) b -= 12;
        out.bass = std::uint8_t(std::clamp(b, 0, 127));
    } else if (cfg.bass == 0 && chord.slash && low % 12 != bass_pc) {
        int b = low - 1 - ((low - 1 - bass_pc) % 12 + 12) % 12;
        b = std::max(b, 0);
        if (out.count < kMaxNotes) {
            out.notes[out.count++] = std::uint8_t(b);
            sort_notes(out.notes.data(), out.count);
        }
    }
    return out;
}

}  // namespace marlune::voicing
