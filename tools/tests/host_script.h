// Small helpers the host tests share: the bundle that lists every plug-in, a note or a parameter change at a
// frame of the script, the largest difference between two renders, and a stereo test programme.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_paths.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host/wav.h"

// A test of plug-ins of the bundle that lists every plug-in, each played in a session of its own at 48 kHz.
struct BundleHost : testing::Test {
    std::unique_ptr<host::Bundle> bundle;
    void SetUp() override {
        std::string error;
        bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
        ASSERT_TRUE(bundle) << error;
    }
    // The plug-in, active for blocks of up to `max_frames`.
    std::unique_ptr<host::Session> session(const char* id, std::uint32_t max_frames) {
        std::string error;
        auto s = host::Session::create(*bundle, id, error);
        EXPECT_TRUE(s) << id << ": " << error;
        if (s) {
            EXPECT_TRUE(s->activate(48000.0, max_frames)) << id;
        }
        return s;
    }
};

// A note-on or note-off; the velocity is the event's value.
inline host::ScriptEvent note_at(host::ScriptEvent::Kind kind, std::uint64_t frame, int key, double velocity = 0.8) {
    host::ScriptEvent e;
    e.kind = kind;
    e.frame = frame;
    e.note = key;
    e.value = velocity;
    return e;
}

// A note-on of the note `id` on channel 0.
inline host::ScriptEvent note_with_id(std::uint64_t frame, int key, std::int32_t id, double velocity = 0.8) {
    host::ScriptEvent e = note_at(host::ScriptEvent::Kind::note_on, frame, key, velocity);
    e.note_id = id;
    return e;
}

// One way a host ends a note by wildcard.
struct WildcardEnd {
    std::string name;
    host::ScriptEvent event;
};

// Every way a host ends the note `id` held on `key` of `channel` by wildcard: every key, the key on every channel,
// the key and channel on every port, the id alone; each as a note-off and as a choke, at `frame`.
inline std::vector<WildcardEnd> wildcard_ends(std::uint64_t frame, int key, std::int32_t id, int channel = 0) {
    struct Form {
        const char* name;
        int key, channel, port;
        std::int32_t id;
    };
    const Form forms[] = {{"every key", -1, channel, 0, -1},
                          {"the key on every channel", key, -1, 0, -1},
                          {"the key and channel on every port", key, channel, -1, -1},
                          {"the note id alone", -1, -1, -1, id}};
    std::vector<WildcardEnd> ends;
    for (const bool choke : {false, true}) {
        for (const Form& f : forms) {
            host::ScriptEvent e = note_at(host::ScriptEvent::Kind::note_off, frame, f.key, 0.0);
            e.channel = f.channel;
            e.port = f.port;
            e.note_id = f.id;
            e.choke = choke;
            ends.push_back({std::string(f.name) + (choke ? " (choke)" : " (note-off)"), e});
        }
    }
    return ends;
}

inline host::ScriptEvent param_at(std::uint64_t frame, std::string key, double value) {
    host::ScriptEvent e;
    e.kind = host::ScriptEvent::Kind::param;
    e.frame = frame;
    e.key = std::move(key);
    e.value = value;
    return e;
}

inline float max_difference(const std::vector<float>& a, const std::vector<float>& b) {
    float m = 0.0f;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// Two seconds of stereo test programme: a decaying drum-like hit every 250 ms over a quiet chord whose two
// channels differ, and a loud stretch in the second half.
inline host::Audio programme(double rate) {
    const std::size_t n = std::size_t(2 * rate);
    host::Audio a{std::vector<float>(n), std::vector<float>(n), rate};
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double since_hit = std::fmod(t, 0.25);
        const double hit = std::exp(-since_hit / 0.04) * std::sin(2 * M_PI * 90.0 * since_hit);
        const double loud = t >= 1.0 ? 1.6 : 0.6;
        a.left[i] = float(loud * (0.8 * hit + 0.1 * std::sin(2 * M_PI * 220.0 * t)));
        a.right[i] = float(loud * (0.8 * hit + 0.1 * std::sin(2 * M_PI * 330.0 * t)));
    }
    return a;
}
