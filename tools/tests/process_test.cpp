// The compressor played through the built bundle by the test host, as a DAW would play it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "build_paths.h"
#include "support/alloc_count.h"
#include "host/bundle.h"
#include "host/session.h"
#include "host_script.h"
#include "support/signal.h"

namespace {

// Sample i is amp * sin(2π * freq * i / rate), so the signal starts at zero phase. At 220 Hz and
// 48 kHz a cycle lasts about 218 samples. The tests pass one such vector as both the left and
// right input.
std::vector<float> sine(std::size_t n, float freq, float amp, float rate = 48000.0f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = amp * std::sin(2.0f * float(M_PI) * freq * float(i) / rate);
    return v;
}

// Opens the bundle anew for each test. A failed open is a fatal failure in SetUp, so gtest skips
// the test body and nothing dereferences a null bundle.
struct Fixture : testing::Test {
    std::unique_ptr<host::Bundle> bundle;
    void SetUp() override {
        std::string error;
        bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
        ASSERT_TRUE(bundle) << error;
    }
    // Uses EXPECT rather than ASSERT because gtest's fatal assertions return void and cannot sit
    // in a function that returns a value.
    std::unique_ptr<host::Session> session(const char* id = "compressor") {
        std::string error;
        auto s = host::Session::create(*bundle, id, error);
        EXPECT_TRUE(s) << error;
        return s;
    }
};

using HostProcess = Fixture;

host::ScriptEvent note_on_at(std::uint64_t frame, int note, double velocity) {
    host::ScriptEvent e;
    e.kind = host::ScriptEvent::Kind::note_on;
    e.frame = frame;
    e.note = note;
    e.value = velocity;
    return e;
}

TEST(AllocCounter, CountsOnlyOptedInThreads) {
    // The allocation functions are called directly: the optimiser may drop a new-expression whose storage
    // never escapes together with its delete (C++14 allows it; GCC does so in optimised builds without the
    // undefined-behaviour sanitizer), but not a plain call.
    const alloc_count::Totals before = alloc_count::totals();
    alloc_count::count_this_thread(true);
    ::operator delete(::operator new(sizeof(int)));
    // Counting stops before the second new/delete pair, so the totals must grow by one each, not
    // two.
    alloc_count::count_this_thread(false);
    ::operator delete(::operator new(sizeof(int)));
    const alloc_count::Totals after = alloc_count::totals();
    EXPECT_EQ(after.allocations - before.allocations, 1u);
    EXPECT_EQ(after.frees - before.frees, 1u);
}

TEST_F(HostProcess, AutomationTakesHold) {
    // Two seconds of input: the threshold falls at 0.5 s and the ratio changes at 1 s. The peak
    // windows compare the last quarter second before the first change with the final quarter
    // second, long after both.
    const std::vector<float> in = sine(96000, 220.0f, 0.8f);
    std::vector<host::ScriptEvent> script = {
        param_at(24000, "threshold_db", -36.0),
        param_at(48000, "ratio", 6.0),
    };
    auto a = session();
    ASSERT_TRUE(a->activate(48000.0, 4096));
    host::RenderOptions opts;
    opts.random_blocks = true;
    opts.block = 4096;
    host::RenderResult first = a->render(in, in, script, opts);
    EXPECT_EQ(a->param_value("threshold_db"), -36.0);
    // The automated render compressed harder once the threshold fell.
    EXPECT_LT(korvane_test::peak(first.left, 84000, 96000), korvane_test::peak(first.left, 12000, 24000) * 0.5f);
}

TEST_F(HostProcess, AParameterChangeTakesEffectAtItsSubBlock) {
    const std::vector<float> in = sine(8192, 440.0f, 0.9f);
    host::RenderOptions opts;
    opts.block = 4096;
    auto plain = session();
    ASSERT_TRUE(plain->activate(48000.0, 4096));
    const std::vector<float> base = plain->render(in, in, {}, opts).left;
    // A second session, so that no compressor state from the plain render carries over into the
    // comparison.
    auto automated = session();
    ASSERT_TRUE(automated->activate(48000.0, 4096));
    const std::vector<float> moved =
        automated->render(in, in, {param_at(1000 + 7, "makeup_db", 12.0)}, opts).left;
    // The comparison is exact, so both renders must match bit for bit up to the change. If they
    // never differ, the index stops at 8192 and the check below fails.
    std::size_t first_diff = 0;
    while (first_diff < base.size() && base[first_diff] == moved[first_diff]) ++first_diff;
    EXPECT_EQ(first_diff, 992u);  // frame 1007 rounded down to the 16-frame grid
}

TEST_F(HostProcess, LatencyTailAndUnknownParameters) {
    auto s = session();
    EXPECT_EQ(s->latency(), 0u);
    EXPECT_EQ(s->tail(), 2147483647u);
    EXPECT_FALSE(s->param_id("no_such_key"));
    EXPECT_TRUE(s->param_id("sc_external"));
    auto chords = session("marlune");
    EXPECT_EQ(chords->tail(), 0u);
}

TEST_F(HostProcess, NoAllocationOnTheAudioThreadOverTenThousandRandomBlocks) {
    const std::size_t frames = 10000 * 2048 / 2;  // about 10,000 blocks of 1 to 2048 frames
    const std::vector<float> in = sine(frames, 100.0f, 0.5f);
    std::vector<host::ScriptEvent> script;
    // The step of 997 shares no factor with 50 or 100, so thresholds run through 0 to -49 dB and
    // notes through 0 to 99. For f = 997 that gives -47 dB, then note 97 at frame 1000.
    for (std::uint64_t f = 0; f < frames; f += 997) {
        script.push_back(param_at(f, "threshold_db", -double(f % 50)));
        script.push_back(note_on_at(f + 3, int(f % 100), 0.7));
    }
    auto s = session();
    auto saved = s->save_state();
    ASSERT_TRUE(saved);
    host::ScriptEvent swap;
    swap.kind = host::ScriptEvent::Kind::load_state;
    swap.frame = frames / 2;
    swap.state = *saved;  // a processor swap in the middle
    script.push_back(swap);
    ASSERT_TRUE(s->activate(48000.0, 4096));
    host::RenderOptions opts;
    opts.block = 2048;
    opts.random_blocks = true;
    host::RenderResult r = s->render(in, in, script, opts);
    // Full blocks of 2048 would give only 5000, so this also proves the sizes varied; an average
    // near 1024 gives about 10,000.
    EXPECT_GT(r.blocks, 9000u);
    EXPECT_EQ(r.allocations, 0u);
    // Frees count too: releasing the old processor on the audio thread during the swap would fail
    // here.
    EXPECT_EQ(r.frees, 0u);
}

}  // namespace
