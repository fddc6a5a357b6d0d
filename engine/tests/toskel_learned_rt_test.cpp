// The learned network runtime against an independent float64 reference that reads the packed values in blob
// order, plus settling, reset, state copies and the no-allocation rule of tick.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>
#include <vector>

#include "support/alloc_count.h"
#include "support/learned_blob.h"
#include "toskel/neural/infer/rt.h"
#include "toskel/neural/model.h"

namespace {

using toskel::neural::Learned;
using toskel::neural::Model;
using toskel::neural::infer::Rt;
using toskel::neural::net::Arch;
using toskel::neural::net::Kind;

// This is a rational approximation of tanh, clamped first because its ratio grows like x / 28 for
// large x instead of levelling off. At the clamp edge, 4.97, it gives about 0.9999994, so the
// result stays just inside -1 to 1.
double ref_tanh(double x) {
    x = std::clamp(x, -4.97, 4.97);
    const double x2 = x * x, x4 = x2 * x2, x6 = x4 * x2;
    return x * (x6 + 378 * x4 + 17325 * x2 + 135135) / (28 * x6 + 3150 * x4 + 62370 * x2 + 135135);
}
// It uses the identity sigmoid(v) = 0.5 + 0.5 tanh(v / 2), so the clamp above makes it flat once v
// passes 9.94 either way.
double ref_sigmoid(double v) { return 0.5 + 0.5 * ref_tanh(v / 2); }

// The networks as the record describes them, in doubles, reading every weight at its blob position.
class Reference {
public:
    explicit Reference(const Model& m) : a_(m.arch), v_(m.net().begin(), m.net().end()), gain_(m.in_gain) {
        const std::size_t W = a_.width;
        h_.assign(W, 0.0);
        history_.resize(a_.dilations.size());
        // Zero input runs until the output no longer depends on the empty start. For a tcn that is
        // one step past the receptive field: 32 steps for kernel 3 and dilations 1, 2, 4, 8. A gru
        // has no finite receptive field, so it gets a fixed 4096 steps and receptive() is not
        // dereferenced.
        const std::uint64_t n = a_.kind == Kind::gru ? 4096 : *a_.receptive() + 1;
        double last = 0;
        for (std::uint64_t i = 0; i < n; ++i) last = step(std::vector<double>(a_.inputs, 0.0));
        dc_ = last;
    }

    // Input features as the caller gives them; only the first three carry signal.
    double tick(const std::vector<float>& in) {
        std::vector<double> x(a_.inputs, 0.0);
        // The gain index is bounded by the model's inputs as well as by what the caller passed;
        // features that fall outside stay at the zeros x was filled with.
        const std::size_t live = std::min<std::size_t>({a_.inputs, 3, in.size()});
        for (std::size_t i = 0; i < live; ++i) x[i] = double(in[i]) * gain_[i];
        return step(x) - dc_;
    }

private:
    double step(const std::vector<double>& x) { return a_.kind == Kind::gru ? gru(x) : tcn(x); }

    // Blob order is input weights, input biases, then per layer W x W x K weights and W biases,
    // then D x W head weights and one output bias. With I 1, W 4, K 3 and four layers, the layers
    // start at 8, the heads at 216, and the bias sits at 232, the last of 233 values.
    double tcn(const std::vector<double>& x) {
        const std::size_t W = a_.width, I = a_.inputs, K = a_.kernel, D = a_.dilations.size();
        std::size_t at = 0;
        std::vector<double> h(W);
        for (std::size_t c = 0; c < W; ++c) {
            double s = v_[W * I + c];
            for (std::size_t i = 0; i < I; ++i) s += v_[c * I + i] * x[i];
            h[c] = s;
        }
        at = W * I + W;
        const std::size_t heads = at + D * (W * W * K + W);
        double y = v_[heads + D * W];
        for (std::size_t l = 0; l < D; ++l) {
            auto& hist = history_[l];  // newest first
            // The current frame goes in before the convolution reads, so a distance of 0 means
            // this very step.
            hist.push_front(h);
            const std::size_t d = a_.dilations[l];
            std::vector<double> z(W);
            for (std::size_t c = 0; c < W; ++c) {
                double s = v_[at + W * W * K + c];
                for (std::size_t j = 0; j < W; ++j) {
                    for (std::size_t k = 0; k < K; ++k) {
                        // The last kernel weight meets the newest frame. With K 3 and d 4, k = 0,
                        // 1, 2 read 8, 4 and 0 frames back; frames from before the start count as
                        // zero.
                        const std::size_t back = (K - 1 - k) * d;
                        const double in = back < hist.size() ? hist[back][j] : 0.0;
                        s += v_[at + (c * W + j) * K + k] * in;
                    }
                }
                z[c] = ref_tanh(s);
                y += v_[heads + l * W + c] * z[c];
            }
            // The residual is added after the head has taken z, so the next layer sees the sum
            // while the output sums the bare activations.
            for (std::size_t c = 0; c < W; ++c) h[c] += z[c];
            // The oldest frame a layer can read lies (K - 1) * d back, so the history is trimmed
            // to that many frames plus the current one.
            if (hist.size() > (K - 1) * d + 1) hist.pop_back();
            at += W * W * K + W;
        }
        return y;
    }

    // The offsets follow blob order: three input matrices, three recurrent matrices, three bias
    // vectors, an extra candidate bias, the head and the output bias. For I 2 and W 8 they are wh
    // 48, b 240, bhn 264, head 272 and out 280.
    double gru(const std::vector<double>& x) {
        const std::size_t W = a_.width, I = a_.inputs;
        const std::size_t wh = 3 * W * I, b = wh + 3 * W * W, bhn = b + 3 * W, head = bhn + W, out = head + W;
        auto pre = [&](std::size_t g, std::size_t u) {
            double s = 0;
            for (std::size_t i = 0; i < I; ++i) s += v_[(g * W + u) * I + i] * x[i];
            return s;
        };
        auto rec = [&](std::size_t g, std::size_t u) {
            double s = 0;
            for (std::size_t j = 0; j < W; ++j) s += v_[wh + (g * W + u) * W + j] * h_[j];
            return s;
        };
        // The new state is built apart from h_, because rec() must read the previous step's state
        // for every unit.
        std::vector<double> next(W);
        double y = v_[out];
        for (std::size_t u = 0; u < W; ++u) {
            const double r = ref_sigmoid(v_[b + u] + pre(0, u) + rec(0, u));
            const double z = ref_sigmoid(v_[b + W + u] + pre(1, u) + rec(1, u));
            // The reset gate multiplies the recurrent product together with its own bias bhn, not
            // the state before the product. Gate z then weighs the old state: z near 1 keeps it, z
            // near 0 takes the candidate n.
            const double n = ref_tanh(v_[b + 2 * W + u] + pre(2, u) + r * (v_[bhn + u] + rec(2, u)));
            next[u] = (1 - z) * n + z * h_[u];
            y += v_[head + u] * next[u];
        }
        h_ = next;
        return y;
    }

    Arch a_;
    std::vector<double> v_;
    std::vector<float> gain_;
    std::vector<double> h_;
    std::vector<std::deque<std::vector<double>>> history_;
    // The settled output under zero input; tick subtracts it, so a settled network gives zero for
    // silence.
    double dc_ = 0;
};

Arch tcn(std::uint64_t inputs, std::uint64_t width, std::uint64_t kernel, std::vector<std::uint64_t> dil) {
    return Arch{Kind::tcn, inputs, width, kernel, std::move(dil)};
}
Arch gru(std::uint64_t inputs, std::uint64_t width) { return Arch{Kind::gru, inputs, width, 0, {}}; }

Model model_of(const Arch& arch, std::uint32_t seed, float scale) {
    auto m = Model::unpack(korvane_test::random_learned(arch, seed, scale));
    EXPECT_TRUE(m);
    return *m;
}

// Guitar-like input: two decaying partials and a little noise, several features.
std::vector<std::vector<float>> signal(std::size_t n, std::size_t features, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<std::vector<float>> out(n, std::vector<float>(features));
    for (std::size_t i = 0; i < n; ++i) {
        // The envelope restarts at 1 every 700 samples and has fallen to about 0.1 by then, so the
        // networks see repeated attacks as well as quiet tails.
        const float env = std::exp(-float(i % 700) / 300.0f);
        for (std::size_t f = 0; f < features; ++f) {
            out[i][f] = env * (0.6f * std::sin(0.05f * float(i) * float(f + 1)) + 0.3f * std::sin(0.31f * float(i))) +
                        noise(rng);
        }
    }
    return out;
}

struct NetCase {
    const char* name;
    Arch arch;
    float scale;
    std::size_t fed;  // features passed to tick
};

const NetCase kNets[] = {
    {"tcn I1 W4 K3 [1 2 4 8]", tcn(1, 4, 3, {1, 2, 4, 8}), 0.8f, 1},
    {"tcn I2 W8 K2 [1 3 9]", tcn(2, 8, 2, {1, 3, 9}), 0.5f, 2},
    {"tcn I1 W3 K1 [1]", tcn(1, 3, 1, {1}), 1.2f, 1},
    {"tcn I5 W16 K4 [2 5]", tcn(5, 16, 4, {2, 5}), 0.3f, 5},
    {"gru I1 W8", gru(1, 8), 1.0f, 1},
    {"gru I2 W16", gru(2, 16), 0.6f, 2},
    {"gru I4 W5 fed one", gru(4, 5), 1.2f, 1},
};

TEST(LearnedRt, MatchesFloat64Reference) {
    for (const NetCase& c : kNets) {
        const Model m = model_of(c.arch, 12, c.scale);
        Rt rt(m);
        Reference ref(m);
        const auto in = signal(3000, c.fed, 3);
        double worst = 0, peak = 0;
        for (const auto& frame : in) {
            const double want = ref.tick(frame);
            const double got = rt.tick(frame);
            worst = std::max(worst, std::abs(got - want));
            peak = std::max(peak, std::abs(want));
        }
        EXPECT_LT(worst, 1e-5) << c.name;
        // Without this floor a network that barely responds could meet the error bound without
        // proving anything.
        EXPECT_GT(peak, 0.05) << c.name << ": the case should make the network move";
    }
}

// Kernel 3 with dilations 1, 2, 4, 8 reaches 1 + 2 x 15 = 31 frames, and one more step makes 32.
// Layer 0 needs 2 x 1 + 1 = 3 slots, rounded up to 4 so that a mask can wrap the index. Kernel 1
// needs a single slot, hence mask 0 and a ring of just the three channels.
TEST(LearnedRt, SettlingLengthsAndRings) {
    EXPECT_EQ(Rt(model_of(tcn(1, 4, 3, {1, 2, 4, 8}), 1, 0.3f)).settle_steps(), 32u);
    const Rt deep(model_of(tcn(1, 4, 3, {1, 2, 4, 8}), 1, 0.3f));
    EXPECT_EQ(deep.layer(3).mask + 1, 32u);  // 17 slots rounded up
    EXPECT_EQ(deep.layer(0).mask + 1, 4u);
    const Rt one(model_of(tcn(1, 3, 1, {1}), 1, 0.3f));
    EXPECT_EQ(one.settle_steps(), 2u);
    EXPECT_EQ(one.layer(0).mask, 0u);
    EXPECT_EQ(one.layer(0).ring.size(), 3u);
    EXPECT_EQ(Rt(model_of(gru(1, 4), 1, 0.3f)).settle_steps(), 4096u);
}

TEST(LearnedRt, ResetReturnsToTheSettledState) {
    for (const NetCase& c : kNets) {
        const Model m = model_of(c.arch, 11, c.scale);
        Rt fresh(m), used(m);
        for (const auto& f : signal(1500, c.fed, 5)) used.tick(f);
        used.reset();
        // Silence right after reset: exactly 0 for a tcn; a gru whose state converged gives 0 as well.
        const std::vector<float> zero(c.fed, 0.0f);
        // Silence is tried on a separate instance, so that the used one goes from its reset
        // straight into the comparison with the fresh one.
        Rt quiet(m);
        quiet.reset();
        EXPECT_EQ(quiet.tick(zero), 0.0f) << c.name;
        for (const auto& f : signal(800, c.fed, 9)) ASSERT_EQ(used.tick(f), fresh.tick(f)) << c.name;
    }
}

TEST(LearnedRt, CopyStateContinuesTheOther) {
    for (const NetCase& c : kNets) {
        const Model m = model_of(c.arch, 13, c.scale);
        Rt a(m), b(m);
        const auto in = signal(1200, c.fed, 17);
        for (std::size_t i = 0; i < 700; ++i) a.tick(in[i]);
        b.copy_state(a);
        for (std::size_t i = 700; i < in.size(); ++i) ASSERT_EQ(b.tick(in[i]), a.tick(in[i])) << c.name;
    }
    // Another width or kind leaves the destination as it was.
    const Model m = model_of(gru(1, 8), 2, 0.4f);
    Rt target(m), twin(m);
    const Rt wider(model_of(gru(1, 9), 2, 0.4f));
    // The width matches the target here, so only the kind can make the copy be refused. The twin
    // never receives a copy and shows what the target's state should be.
    const Rt other_kind(model_of(tcn(1, 8, 2, {1}), 2, 0.4f));
    const auto in = signal(300, 1, 4);
    for (const auto& f : in) {
        target.tick(f);
        twin.tick(f);
    }
    target.copy_state(wider);
    target.copy_state(other_kind);
    for (const auto& f : in) ASSERT_EQ(target.tick(f), twin.tick(f));
}

// The tcn declares five inputs, but its fourth and fifth features carry signal for one runtime and
// zeros for the other, with equal output. The gru covers the other side: a frame shorter than its
// two inputs acts as if padded with zeros.
TEST(LearnedRt, FeaturesBeyondThreeOrNotGivenReadZero) {
    const Model m = model_of(tcn(5, 6, 2, {1, 2}), 21, 0.3f);
    Rt a(m), b(m);
    const auto in = signal(500, 5, 8);
    for (const auto& f : in) {
        const std::vector<float> three = {f[0], f[1], f[2], 0.0f, 0.0f};
        ASSERT_EQ(a.tick(f), b.tick(three));
    }
    const Model g = model_of(gru(2, 6), 22, 0.3f);
    Rt c(g), d(g);
    for (const auto& f : signal(500, 1, 8)) {
        const float one[1] = {f[0]};
        const float padded[3] = {f[0], 0.0f, 0.0f};
        ASSERT_EQ(c.tick(one), d.tick(padded));
    }
}

TEST(LearnedRt, TwoBuildsAreBitIdenticalAndTickAllocatesNothing) {
    for (const NetCase& c : kNets) {
        const Model m = model_of(c.arch, 31, c.scale);
        Rt a(m), b(m);
        EXPECT_EQ(a.dc(), b.dc());
        const auto in = signal(400, c.fed, 2);
        // Counting starts once the models and the signal exist. Inside the loop a plain if
        // compares the outputs, so a test macro runs there only on a mismatch; reset and
        // copy_state are counted too.
        korvane_test::AllocScope scope;
        for (const auto& f : in) {
            if (a.tick(f) != b.tick(f)) ADD_FAILURE() << c.name;
        }
        a.reset();
        b.copy_state(a);
        EXPECT_EQ(scope.count(), 0u) << c.name;
    }
}

}  // namespace
