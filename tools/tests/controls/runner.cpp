// Plays every control contract through the built bundle as a host does and checks the order of its two
// measurements. One test per row: Controls/Contract.Turns/<row name>.
//
// Moved while playing: a row whose settings differ in parameter values plays a third time with the control moved
// during playback. The plug-in starts at the first setting's values and plays silence for a count-in (kLead); a
// host parameter event inside a block (kMoveAt) moves it to the second setting's; then the row's stimulus and
// notes play as in the second setting's render, from a song position of 0, so the two line up frame for frame
// and the plug-in's beat positions with them. Its reading (the row's own window, from 125 ms after the move on)
// must hold the row's order against the first setting's, and lie within the row's margin of the render started
// at the second setting: a value that reaches the sound only when set before the plug-in starts fails. The
// count-in is silent, so nothing the plug-in made at the first values (a tail, an echo) sounds on into what is
// read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "build_paths.h"
#include "contract.h"
#include "host/bundle.h"

namespace controls {
namespace {

constexpr std::uint32_t kBlock = 512;
// The moved render's count-in, whole blocks, and the frame of the move inside it (inside its fifth block).
constexpr std::size_t kLead = 16 * kBlock;
constexpr std::size_t kMoveAt = 4 * kBlock + 173;

// One plug-in instance per row, played at both settings: inactive, every value either setting names is set (the
// other setting's keys back to the value the plug-in started with), then it activates with a fresh state.
class Player {
public:
    explicit Player(const Row& row) : row_(row) {
        std::string error;
        bundle_ = host::Bundle::open(build_paths::bundle_unpinned, error);
        if (!bundle_) throw std::runtime_error(error);
        session_ = host::Session::create(*bundle_, row.plugin, error);
        if (!session_) throw std::runtime_error(row.plugin + ": " + error);
        // A row that loads a state plays as a host exporting does: a player then waits for its samples (a kit,
        // an instrument, a source) rather than playing silence while they load.
        if (!row.state.empty() || row.first.state || row.second.state) session_->set_render_offline(true);
        for (const Params* p : {&row.base, &row.first.params, &row.second.params}) {
            for (const auto& [key, value] : *p) {
                const std::optional<double> start = session_->param_value(key);
                if (!start) throw std::runtime_error(row.plugin + " has no parameter " + key);
                start_.emplace(key, *start);
            }
        }
    }

    std::vector<float> left, right;  // the last render, latency taken out
    std::vector<host::OutEvent> events;  // the plug-in's output events of the last render

    void play(const Setting& setting, const Input& input) { render(setting, nullptr, input); }
    // Starts at `from`'s values, plays the count-in, is moved to `to`'s values inside it, then plays what `to`
    // plays; what is kept starts after the count-in.
    void play_moved(const Setting& from, const Setting& to, const Input& input) { render(from, &to, input); }
    // The same count-in and events at `setting`'s values throughout: started at the value, as the moved render
    // is played.
    void play_counted_in(const Setting& setting, const Input& input) { render(setting, &setting, input); }

private:
    void render(const Setting& setting, const Setting* moved, const Input& input) {
        session_->deactivate();
        const std::string& state = setting.state ? *setting.state : row_.state;
        if (!state.empty() && !session_->load_state(state)) throw std::runtime_error(row_.plugin + " refused the state");
        for (const auto& [key, value] : start_) set(key, value);
        for (const auto& [key, value] : row_.base) set(key, value);
        for (const auto& [key, value] : setting.params) set(key, value);
        if (!session_->activate(kRate, kBlock)) throw std::runtime_error(row_.plugin + " did not activate");
        const std::size_t latency = session_->latency(), lead = moved ? kLead : 0;
        const auto padded = [&](const std::vector<float>& x) {
            std::vector<float> y(lead, 0.0f);
            y.insert(y.end(), x.begin(), x.end());
            y.resize(lead + input.left.size() + latency, 0.0f);
            return y;
        };
        const std::vector<float> l = padded(input.left), r = padded(input.right);
        const std::vector<float> side = input.sidechain.empty() ? std::vector<float>{} : padded(input.sidechain);
        const Setting& plays = moved ? *moved : setting;
        std::vector<host::ScriptEvent> script = row_.script;
        script.insert(script.end(), plays.events.begin(), plays.events.end());
        for (host::ScriptEvent& e : script) e.frame += lead;
        if (moved) {
            // The second setting's values, and the first's other keys back to where the plug-in started them.
            const auto move = [&](const std::string& key, double value) {
                host::ScriptEvent e;
                e.kind = host::ScriptEvent::Kind::param;
                e.frame = kMoveAt;
                e.key = key;
                e.value = value;
                script.push_back(std::move(e));
            };
            for (const auto& [key, value] : setting.params) {
                if (std::none_of(moved->params.begin(), moved->params.end(),
                                 [&](const auto& kv) { return kv.first == key; }))
                    move(key, start_.at(key));
            }
            for (const auto& [key, value] : moved->params) move(key, value);
        }
        std::stable_sort(script.begin(), script.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
        host::RenderOptions options;
        options.block = kBlock;
        options.count_allocations = false;
        options.sidechain = side.empty() ? nullptr : &side;
        if (!moved) {
            host::RenderResult out = session_->render(l, r, script, options);
            left.assign(out.left.begin() + long(latency), out.left.end());
            right.assign(out.right.begin() + long(latency), out.right.end());
            events = std::move(out.events);
            return;
        }
        options.song_zero = lead;
        // Two pieces: to the block after the move's, then the rest. A host's main thread runs while it plays in
        // real time: what the move leaves to the plug-in's main thread (a unit rebuilt for a value that sizes
        // it) is served between them, in the count-in, as it would be within its 125 ms.
        host::StreamRender stream(*session_, script, options, l.size());
        std::vector<float> out_l, out_r, piece_l, piece_r;
        for (const std::size_t about : {(kMoveAt / kBlock + 2) * kBlock, l.size()}) {
            const std::size_t at = out_l.size();
            if (stream.next_piece(about) == 0) break;
            stream.process(l.data() + at, r.data() + at, side.empty() ? nullptr : side.data() + at, piece_l,
                           piece_r);
            out_l.insert(out_l.end(), piece_l.begin(), piece_l.end());
            out_r.insert(out_r.end(), piece_r.begin(), piece_r.end());
            session_->serve_main_thread();
        }
        stream.finish();
        left.assign(out_l.begin() + long(lead + latency), out_l.end());
        right.assign(out_r.begin() + long(lead + latency), out_r.end());
        events.clear();
        for (host::OutEvent e : stream.totals().events) {
            if (e.frame < lead) continue;
            e.frame -= lead;
            events.push_back(e);
        }
    }

    void set(const std::string& key, double value) {
        if (!session_->set_param(key, value)) throw std::runtime_error(row_.plugin + " refused " + key);
    }

    const Row& row_;
    std::unique_ptr<host::Bundle> bundle_;
    std::unique_ptr<host::Session> session_;
    std::map<std::string, double> start_;
};

std::string describe(const Setting& s) {
    std::string text;
    for (const auto& [key, value] : s.params) text += key + "=" + std::to_string(value) + " ";
    if (!s.events.empty()) text += std::to_string(s.events.size()) + " events";
    return text;
}

// One side of a stereo input, on both channels: what a side's output is read against.
Input side_of(const Input& in, bool left) {
    Input one;
    one.left = left ? in.left : in.right;
    one.right = one.left;
    one.sidechain = in.sidechain;
    one.active = in.active;
    return one;
}

// The readings of a row at one setting: the pair, or each side on its own against its own input.
struct Reading {
    double pair = 0.0, left = 0.0, right = 0.0;
};

bool holds(const Row& row, double first, double second) {
    switch (row.order) {
        case Order::rises: return second > first + row.margin;
        case Order::falls: return second < first - row.margin;
        case Order::stays: return std::abs(second - first) <= row.margin;
    }
    return false;
}

class Contract : public testing::TestWithParam<Row> {};

TEST_P(Contract, Turns) {
    const Row& row = GetParam();
    Player player(row);
    const Input input = row.stimulus.make();
    const Input left_in = side_of(input, true), right_in = side_of(input, false);
    const bool mono_in = input.left == input.right;
    const Sides sides = row.read_sides();
    // Reads the player's last render; false when it played something not finite.
    const auto read = [&](Reading& value) {
        for (const std::vector<float>* side : {&player.left, &player.right}) {
            if (!std::all_of(side->begin(), side->end(), [](float v) { return std::isfinite(v); })) return false;
        }
        if (sides == Sides::pair) {
            value.pair = row.measure.read(Take{input, player.left, player.right, &player.events});
            return std::isfinite(value.pair);
        }
        value.left = row.measure.read(Take{left_in, player.left, player.left, &player.events});
        // Both sides alike in and out (a mono stimulus kept mono): the right reads as the left.
        value.right = mono_in && player.left == player.right
                          ? value.left
                          : row.measure.read(Take{right_in, player.right, player.right, &player.events});
        return std::isfinite(value.left) && std::isfinite(value.right);
    };
    Reading value[2];
    for (int i = 0; i < 2; ++i) {
        player.play(i == 0 ? row.first : row.second, input);
        ASSERT_TRUE(read(value[i])) << row.name << ": " << row.measure.what << " (or the sound) is not finite";
    }
    const char* moves = row.order == Order::rises ? "rises by more than"
                        : row.order == Order::falls ? "falls by more than"
                                                    : "stays within";
    const std::string says = row.plugin + " " + describe(row.first) + "-> " + describe(row.second) + "on " +
                             row.stimulus.what + ": " + row.measure.what + " " + moves + " " +
                             std::to_string(row.margin);
    if (sides == Sides::pair) {
        std::printf("%s: %s %.4g -> %.4g (%s %g)\n", row.name.c_str(), row.measure.what.c_str(), value[0].pair,
                    value[1].pair, moves, row.margin);
        EXPECT_TRUE(holds(row, value[0].pair, value[1].pair))
            << says << ": " << value[0].pair << " -> " << value[1].pair;
    } else {
        std::printf("%s: %s left %.4g -> %.4g, right %.4g -> %.4g (%s %g%s)\n", row.name.c_str(),
                    row.measure.what.c_str(), value[0].left, value[1].left, value[0].right, value[1].right, moves,
                    row.margin,
                    sides == Sides::left ? ", on the left only" : sides == Sides::right ? ", on the right only" : "");
        const bool left_holds = holds(row, value[0].left, value[1].left),
                   right_holds = holds(row, value[0].right, value[1].right);
        const auto reads = [&](const char* side, double a, double b) {
            return says + ", on the " + side + " side: " + std::to_string(a) + " -> " + std::to_string(b);
        };
        if (sides != Sides::right) {
            EXPECT_TRUE(left_holds) << reads("left", value[0].left, value[1].left);
        }
        if (sides != Sides::left) {
            EXPECT_TRUE(right_holds) << reads("right", value[0].right, value[1].right);
        }
        const bool apart = row.order != Order::stays;  // the other side does not move that way
        if (sides == Sides::left && apart) {
            EXPECT_FALSE(right_holds) << reads("right", value[0].right, value[1].right) << " (it should stay apart)";
        }
        if (sides == Sides::right && apart) {
            EXPECT_FALSE(left_holds) << reads("left", value[0].left, value[1].left) << " (it should stay apart)";
        }
    }
    if (!row.moves()) return;

    // Moved while playing: the order against the first setting, on each side the row holds on; and on every side
    // it reads, the reading of a render started at the second setting within the margin. Those are the row's
    // own renders; where the count-in itself moves what is read (a gate that starts open has closed in the
    // silence, a free-running sweep has moved on), they are renders started at each setting with the same
    // count-in.
    player.play_moved(row.first, row.second, input);
    Reading moved;
    ASSERT_TRUE(read(moved)) << row.name << ", moved while playing: " << row.measure.what
                             << " (or the sound) is not finite";
    Reading other = value[0], started = value[1];
    const auto near = [&](const Reading& to) {
        return sides == Sides::pair ? std::abs(moved.pair - to.pair) <= row.margin
                                    : std::abs(moved.left - to.left) <= row.margin &&
                                          std::abs(moved.right - to.right) <= row.margin;
    };
    const char* against = "the render started at the value";
    const bool to_started = row.order_only.empty();
    if (to_started && !near(started)) {
        player.play_counted_in(row.second, input);
        ASSERT_TRUE(read(started)) << row.name << ", counted in: " << row.measure.what << " is not finite";
        player.play_counted_in(row.first, input);
        ASSERT_TRUE(read(other)) << row.name << ", counted in: " << row.measure.what << " is not finite";
        against = "a render started at the value with the same count-in";
    }
    const std::string moved_says = says + "; moved while playing at " + std::to_string(double(kMoveAt) / kRate) +
                                   " s of a " + std::to_string(double(kLead) / kRate) + " s count-in";
    const auto check = [&](const std::string& side, double first, double start, double now, bool held) {
        std::printf("%s moved: %s%s %.4g -> %.4g (%s: %.4g)\n", row.name.c_str(), side.c_str(),
                    row.measure.what.c_str(), first, now, against, start);
        const std::string on = side.empty() ? side : ", on the " + side + "side";
        if (held) {
            EXPECT_TRUE(holds(row, first, now)) << moved_says << on << ": " << first << " -> " << now;
        }
        if (!to_started) return;
        EXPECT_LE(std::abs(now - start), row.margin)
            << moved_says << on << ": " << now << ", " << against << " " << start << " (within " << row.margin << ")";
    };
    if (sides == Sides::pair) {
        check("", other.pair, started.pair, moved.pair, true);
        return;
    }
    check("left ", other.left, started.left, moved.left, sides != Sides::right);
    check("right ", other.right, started.right, moved.right, sides != Sides::left);
}

// The moved render's count-in keeps the plug-in's beat positions: a tempo-driven gate counted in plays the tone
// as a render started with the tone does, step for step (without the song position it would run 1.4 steps
// ahead).
TEST(ControlsMoved, ACountInKeepsTheBeat) {
    const Row row = turn("gater", "depth", 0.0, 1.0, in::tone(1000, 1.0), by::swing(), up, 3.0);
    Player player(row);
    const Input input = row.stimulus.make();
    player.play(row.second, input);
    const std::vector<float> plain = player.left;
    player.play_counted_in(row.second, input);
    ASSERT_EQ(player.left.size(), plain.size());
    double worst = 0.0;
    for (std::size_t i = std::size_t(0.05 * kRate); i < plain.size(); ++i)
        worst = std::max(worst, double(std::abs(player.left[i] - plain[i])));
    EXPECT_LT(worst, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Controls, Contract, testing::ValuesIn(all_rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
}  // namespace controls
