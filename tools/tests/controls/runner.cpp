// Plays every control contract through the built bundle as a host does and checks the order of its two
// measurements. One test per row: Controls/Contract.Turns/<row name>.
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

    void play(const Setting& setting, const Input& input) {
        session_->deactivate();
        const std::string& state = setting.state ? *setting.state : row_.state;
        if (!state.empty() && !session_->load_state(state)) throw std::runtime_error(row_.plugin + " refused the state");
        for (const auto& [key, value] : start_) set(key, value);
        for (const auto& [key, value] : row_.base) set(key, value);
        for (const auto& [key, value] : setting.params) set(key, value);
        if (!session_->activate(kRate, kBlock)) throw std::runtime_error(row_.plugin + " did not activate");
        const std::size_t latency = session_->latency();
        std::vector<float> l = input.left, r = input.right, side = input.sidechain;
        l.resize(l.size() + latency, 0.0f);
        r.resize(r.size() + latency, 0.0f);
        if (!side.empty()) side.resize(l.size(), 0.0f);
        std::vector<host::ScriptEvent> script = row_.script;
        script.insert(script.end(), setting.events.begin(), setting.events.end());
        std::stable_sort(script.begin(), script.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
        host::RenderOptions options;
        options.block = kBlock;
        options.count_allocations = false;
        options.sidechain = side.empty() ? nullptr : &side;
        host::RenderResult out = session_->render(l, r, script, options);
        left.assign(out.left.begin() + long(latency), out.left.end());
        right.assign(out.right.begin() + long(latency), out.right.end());
        events = std::move(out.events);
    }

private:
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
    Reading value[2];
    for (int i = 0; i < 2; ++i) {
        player.play(i == 0 ? row.first : row.second, input);
        for (const std::vector<float>* side : {&player.left, &player.right}) {
            ASSERT_TRUE(std::all_of(side->begin(), side->end(), [](float v) { return std::isfinite(v); })) << row.name;
        }
        if (sides == Sides::pair) {
            value[i].pair = row.measure.read(Take{input, player.left, player.right, &player.events});
            ASSERT_TRUE(std::isfinite(value[i].pair)) << row.name << ": " << row.measure.what;
        } else {
            value[i].left = row.measure.read(Take{left_in, player.left, player.left, &player.events});
            // Both sides alike in and out (a mono stimulus kept mono): the right reads as the left.
            value[i].right = mono_in && player.left == player.right
                                 ? value[i].left
                                 : row.measure.read(Take{right_in, player.right, player.right, &player.events});
            ASSERT_TRUE(std::isfinite(value[i].left) && std::isfinite(value[i].right))
                << row.name << ": " << row.measure.what;
        }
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
        return;
    }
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

INSTANTIATE_TEST_SUITE_P(Controls, Contract, testing::ValuesIn(all_rows()),
                         [](const testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
}  // namespace controls
