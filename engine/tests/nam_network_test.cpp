// NAM networks against an independent 64-bit reference written here from the format's formulas (weights read
// straight from the file's JSON, full input histories instead of rings), the fixture captures on a guitar DI,
// the state operations, and the audio path's promise to allocate nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "nam_files.h"
#include "support/alloc_count.h"
#include "toskel/nam/capture.h"
#include "toskel/nam/net.h"
#include "toskel/nam/wavenet_array.h"

namespace {

using nam_files::array;
using nam_files::ArraySpec;
using nam_files::gated;
using nam_files::json;
using nam_files::wavenet_case;
using toskel::nam::Capture;
using toskel::nam::Net;
using toskel::nam::NetKind;

// ---- The reference ----

double ref_tanh(double v) {
    // The literal is a float widened to double, so the bound is the 32-bit value nearest 4.97.
    const double bound = 4.97f;
    v = std::clamp(v, -bound, bound);
    const double u = v * v;
    // The rational form grows like v / 28 for large v, so it stands for tanh only on a clamped
    // input. At the bound it gives about 0.9999994, so a saturated activation stays just short of
    // 1.
    const double t = v * (((u + 378) * u + 17325) * u + 135135) / (((28 * u + 3150) * u + 62370) * u + 135135);
    return std::clamp(t, -1.0, 1.0);
}

// Uses sigmoid(v) = 0.5 * tanh(v / 2) + 0.5 on top of ref_tanh, so it takes over that
// approximation's error and goes flat once |v| passes about 9.94.
double ref_sigmoid(double v) { return 0.5 * ref_tanh(0.5 * v) + 0.5; }

int act_kind(const json& a) {
    // An activation is either a plain string or an object whose first value is the name: {"type":
    // "SiLU"} and {"name": "LeakyHardTanh"} both work. The library's default object keeps its keys
    // sorted, so with several keys the alphabetically first one counts.
    const json& name = a.is_object() ? a.begin().value() : a;
    const std::string s = name.get<std::string>();
    if (s == "Tanh" || s == "Fasttanh") return 0;
    if (s == "Hardtanh") return 1;
    if (s == "ReLU") return 2;
    if (s == "LeakyReLU" || s == "PReLU") return 3;
    if (s == "Sigmoid") return 4;
    if (s == "SiLU") return 5;
    // Any name not matched above ends here as well, so a further activation needs its own line
    // before this one and a case in ref_act.
    return 6;  // LeakyHardtanh, LeakyHardTanh
}

// The kinds are act_kind's numbers; the two switches of meaning must change together.
double ref_act(int kind, double v) {
    switch (kind) {
    case 0: return ref_tanh(v);
    case 1: return std::clamp(v, -1.0, 1.0);
    case 2: return v > 0 ? v : 0;
    case 3: return v > 0 ? v : 0.01 * v;
    case 4: return ref_sigmoid(v);
    case 5: return v * ref_sigmoid(v);
    // Slope 1 inside [-1, 1] and 0.01 beyond: 3 gives 1.02, -2 gives -1.01.
    default: return v > 1 ? 1 + 0.01 * (v - 1) : (v < -1 ? -1 + 0.01 * (v + 1) : v);
    }
}

// The file's weights as the network sees them: each narrowed to 32 bits.
struct Stream {
    std::vector<double> w;
    // The read position, shared by next, mat and take. The order of those calls in a reference's
    // constructor is therefore the weight layout it assumes.
    std::size_t at = 0;
    // The checked access throws when the file has too few weights, so a layout that reads too far
    // ends the test instead of yielding garbage.
    double next() { return w.at(at++); }
    // rows x cols, listed row by row: m[r][c]
    std::vector<std::vector<double>> mat(std::size_t rows, std::size_t cols) {
        std::vector<std::vector<double>> m(rows, std::vector<double>(cols));
        for (auto& row : m)
            for (double& x : row) x = next();
        return m;
    }
    std::vector<double> take(std::size_t n) {
        std::vector<double> v(n);
        for (double& x : v) x = next();
        return v;
    }
};

Stream stream_of(const json& doc) {
    Stream s;
    // Through float and back to double: the reference then computes in 64 bits from the same
    // rounded weights, and the differences measured come from the arithmetic and not from the
    // weights.
    for (const json& x : doc["weights"]) s.w.push_back(static_cast<float>(x.get<double>()));
    return s;
}

// A WaveNet computed one sample at a time. The constructor reads the weights in file order and
// then runs silence through step, so the first step a caller makes starts from the warmed-up
// state.
class RefWaveNet {
public:
    explicit RefWaveNet(const json& doc) {
        Stream s = stream_of(doc);
        for (const json& a : doc["config"]["layers"]) {
            Array arr;
            arr.C = a["channels"];
            arr.in = a["input_size"];
            arr.head = a["head_size"];
            // Either spelling turns gating on. It doubles the convolution's outputs, which changes
            // how many weights the layers below read.
            arr.gated = (a.contains("gated") && a["gated"] == true) || (a.contains("gating_mode") && a["gating_mode"] == "gated");
            arr.act = act_kind(a["activation"]);
            const int G = arr.gated ? 2 * arr.C : arr.C;
            const int K = a["kernel_size"];
            arr.rechannel = s.mat(arr.C, arr.in);
            for (const json& d : a["dilations"]) {
                Layer L;
                L.K = K;
                L.d = d;
                // Each layer looks d * (K - 1) samples further back. With the starting 1 for the
                // current sample, dilations 1 and 2 with kernel 3 give 1 + 2 + 4 = 7. The sum runs
                // over the layers of all arrays.
                rf += L.d * (K - 1);
                L.conv.assign(G, std::vector<std::vector<double>>(arr.C, std::vector<double>(K)));
                // The file lists the taps innermost, then the inputs, then the outputs. Another
                // nesting would read the same number of weights and pass the count check below,
                // but put them in the wrong places.
                for (int o = 0; o < G; ++o)
                    for (int i = 0; i < arr.C; ++i)
                        for (int k = 0; k < K; ++k) L.conv[o][i][k] = s.next();
                L.bias = s.take(G);
                L.mixer = s.take(G);
                L.w1x1 = s.mat(arr.C, arr.C);
                L.b1x1 = s.take(arr.C);
                arr.layers.push_back(L);
            }
            arr.head_w = s.mat(arr.head, arr.C);
            // Without a head bias the file holds no weights for it, so nothing is read; zeros let
            // step start from head_b either way.
            arr.head_b = a.value("head_bias", false) ? s.take(arr.head) : std::vector<double>(arr.head, 0.0);
            arrays.push_back(arr);
        }
        // The scale comes from the last weight and not from the configuration's "head_scale":
        // wavenet_case writes 0.02 there but sets the last weight to 1.
        head_scale = s.next();
        // Weights left over mean the layout above disagrees with the file; too few would already
        // have thrown in next.
        EXPECT_EQ(s.at, s.w.size());
        // Biases make the layers' inputs non-zero even on silence, while an empty history counts
        // as zero. Each layer settles d * (K - 1) steps after the one before it, so rf steps bring
        // all histories to their steady values.
        for (long i = 0; i < rf; ++i) step(0.0);
    }

    // Takes one sample through all arrays. Two signals pass from array to array: the residual
    // becomes the next array's input, and the head output becomes the start of its head sum.
    double step(double x) {
        std::vector<double> in{x};
        std::vector<double> head_out;
        for (std::size_t a = 0; a < arrays.size(); ++a) {
            Array& A = arrays[a];
            const int G = A.gated ? 2 * A.C : A.C;
            std::vector<double> residual(A.C, 0.0);
            // The widths of neighbouring arrays may differ, so only the channels both have are
            // used. After an array of 4 channels, an input size of 2 drops the last two channels,
            // and an input size of 6 leaves weight columns 4 and 5 without effect.
            for (int c = 0; c < A.C; ++c)
                for (std::size_t j = 0; j < std::min<std::size_t>(A.in, in.size()); ++j) residual[c] += A.rechannel[c][j] * in[j];
            // Later arrays continue the previous array's head output, taking its first C values.
            // The previous head size must therefore be at least this array's channel count, as
            // with a head of 8 before 8 channels.
            std::vector<double> head_sum = a == 0 ? std::vector<double>(A.C, 0.0)
                                                  : std::vector<double>(head_out.begin(), head_out.begin() + A.C);
            for (Layer& L : A.layers) {
                // The current input goes in before the taps are read, so looking 0 samples back
                // finds it at the end.
                L.history.push_back(residual);
                std::vector<double> gate = L.bias;
                for (int o = 0; o < G; ++o) {
                    for (int k = 0; k < L.K; ++k) {
                        // The last tap falls on the newest sample and tap 0 on the oldest: with
                        // kernel 3 and dilation 4 the taps look 8, 4 and 0 samples back.
                        const long back = static_cast<long>(L.d) * (L.K - 1 - k);
                        if (back >= static_cast<long>(L.history.size())) continue;  // before the start: zero
                        const auto& past = L.history[L.history.size() - 1 - back];
                        for (int i = 0; i < A.C; ++i) gate[o] += L.conv[o][i][k] * past[i];
                    }
                    // The condition is the network's raw input sample, the same x in every array,
                    // and not the array's own input.
                    gate[o] += L.mixer[o] * x;
                }
                // Stops at C on purpose: in a gated array the second half must stay raw, because
                // the next step puts it through the sigmoid.
                for (int j = 0; j < A.C; ++j) gate[j] = ref_act(A.act, gate[j]);
                if (A.gated)
                    for (int j = 0; j < A.C; ++j) gate[j] *= ref_sigmoid(gate[A.C + j]);
                // The head collects the activated output before the 1x1 mix; the mix goes to the
                // next layer alone.
                for (int j = 0; j < A.C; ++j) head_sum[j] += gate[j];
                std::vector<double> mixed(A.C);
                for (int r = 0; r < A.C; ++r) {
                    // The layer's input is added back to the mix. Only the first C entries of gate
                    // count from here on; the gating half is spent.
                    mixed[r] = residual[r] + L.b1x1[r];
                    for (int c = 0; c < A.C; ++c) mixed[r] += L.w1x1[r][c] * gate[c];
                }
                residual = mixed;
                // The furthest look back plus the current sample: 9 entries for kernel 3 and
                // dilation 4, and 1 for kernel 1. Keeping fewer would silently turn the oldest tap
                // into zeros.
                const std::size_t keep = static_cast<std::size_t>(L.d) * (L.K - 1) + 1;
                while (L.history.size() > keep) L.history.pop_front();
            }
            // Replacing head_out is fine here because head_sum already took what it needed from
            // the previous array.
            head_out = A.head_b;
            for (int r = 0; r < A.head; ++r)
                for (int c = 0; c < A.C; ++c) head_out[r] += A.head_w[r][c] * head_sum[c];
            in = residual;
        }
        // Just output 0 of the last array is the network's answer, whatever its head size.
        return head_scale * head_out[0];
    }

private:
    struct Layer {
        int K = 0;
        int d = 0;
        std::vector<std::vector<std::vector<double>>> conv;  // [output][input][tap]
        std::vector<double> bias, mixer, b1x1;
        std::vector<std::vector<double>> w1x1;
        std::deque<std::vector<double>> history;  // the layer's inputs, oldest first
    };
    struct Array {
        int C = 0, in = 0, head = 0, act = 0;
        bool gated = false;
        std::vector<std::vector<double>> rechannel, head_w;
        std::vector<double> head_b;
        std::vector<Layer> layers;
    };
    std::vector<Array> arrays;
    double head_scale = 0;
    // Starts at 1 for the current sample; the constructor adds each layer's reach.
    long rf = 1;
};

// Stacked LSTM cells with a linear head. It carries its state on from step to step without end, so
// it is warmed up for a fixed time and not for a receptive field.
class RefLstm {
public:
    explicit RefLstm(const json& doc) {
        Stream s = stream_of(doc);
        const int layers = doc["config"]["num_layers"];
        H = doc["config"]["hidden_size"];
        for (int l = 0; l < layers; ++l) {
            Cell c;
            c.I = l == 0 ? 1 : H;
            c.w = s.mat(4 * H, c.I + H);
            c.bias = s.take(4 * H);
            // The file also holds the starting state, hidden values first and then cell values;
            // the warm-up goes on from there.
            c.h = s.take(H);
            c.c = s.take(H);
            cells.push_back(c);
        }
        head_w = s.take(H);
        head_b = s.next();
        EXPECT_EQ(s.at, s.w.size());
        const double rate = doc.value("sample_rate", 48000.0);
        // Half a second of silence at the capture's own rate: 24000 steps at 48 kHz, 4000 at 8
        // kHz.
        for (long i = 0; i < static_cast<long>(rate * 0.5); ++i) step(0.0);
    }

    double step(double x) {
        std::vector<double> in{x};
        for (Cell& c : cells) {
            std::vector<double> xh = in;
            // The hidden values are copied before the loop below overwrites them, so all gates see
            // the previous sample's state.
            xh.insert(xh.end(), c.h.begin(), c.h.end());
            std::vector<double> g = c.bias;
            for (int r = 0; r < 4 * H; ++r)
                for (std::size_t k = 0; k < xh.size(); ++k) g[r] += c.w[r][k] * xh[k];
            for (int j = 0; j < H; ++j) {
                // The cell value must be updated first, since the hidden value on the next line is
                // taken from the new one.
                c.c[j] = ref_sigmoid(g[j]) * ref_tanh(g[2 * H + j]) + ref_sigmoid(g[H + j]) * c.c[j];
                c.h[j] = ref_sigmoid(g[3 * H + j]) * ref_tanh(c.c[j]);
            }
            in = c.h;
        }
        double y = head_b;
        for (int j = 0; j < H; ++j) y += head_w[j] * in[j];
        return y;
    }

private:
    struct Cell {
        int I = 0;
        std::vector<std::vector<double>> w;
        std::vector<double> bias, h, c;
    };
    std::vector<Cell> cells;
    std::vector<double> head_w;
    double head_b = 0;
    int H = 0;
};

// A plain FIR filter over a sliding window. The window starts as zeros, which is already its state
// on silence, so it needs no warm-up.
class RefLinear {
public:
    explicit RefLinear(const json& doc) {
        Stream s = stream_of(doc);
        const int R = doc["config"]["receptive_field"];
        w = s.take(R);  // oldest sample first
        bias = doc["config"].value("bias", false) ? s.next() : 0.0;
        past.assign(R, 0.0);
    }
    double step(double x) {
        // Dropping the oldest before adding the newest keeps the window at R samples, lined up
        // with the weights. It needs at least one tap.
        past.erase(past.begin());
        past.push_back(x);
        double y = bias;
        for (std::size_t j = 0; j < w.size(); ++j) y += w[j] * past[j];
        return y;
    }

private:
    std::vector<double> w, past;
    double bias = 0;
};

// A test input: a low sine, a burst of noise and a loud stretch, then silence.
std::vector<float> test_signal(std::size_t n) {
    // A fixed seed gives the same signal in every call, so separate runs can be compared sample
    // for sample.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float sine = 0.6f * static_cast<float>(std::sin(2 * M_PI * 110.0 * static_cast<double>(i) / 48000.0));
        // For 3000 samples: noisy sine up to index 1499, the sine alone with a peak of 0.9 up to
        // 2249, then zeros, which show how the network falls back to rest.
        x[i] = i < n / 2 ? sine + 0.2f * noise(rng) : (i < 3 * n / 4 ? 1.5f * sine : 0.0f);
    }
    return x;
}

// Largest difference between the network and the reference over the signal, and the output's level.
struct Compared {
    double max_diff = 0;
    double rms = 0;
};

// Parses and builds the capture, runs network and reference side by side over the test signal and
// reports the worst difference and the level. The caller sets the limits.
Compared compare_with_reference(const std::string& text, std::size_t samples = 3000) {
    auto cap = Capture::parse(text, "case.nam");
    EXPECT_TRUE(cap.ok()) << (cap.ok() ? "" : cap.error());
    // EXPECT records a failure without leaving the function. The huge difference and zero level
    // make the caller's two checks fail as well.
    if (!cap.ok()) return {1e9, 0};
    auto net = Net::build(*cap);
    EXPECT_TRUE(net.ok()) << net.error();
    if (!net.ok()) return {1e9, 0};

    const json doc = json::parse(text);
    const std::string arch = doc["architecture"];
    // The player takes each network's answer to silence in its starting state from every output: so does the
    // reference, from a twin's first answer to a zero.
    std::function<double(double)> ref;
    double rest = 0.0;
    if (arch == "WaveNet") {
        auto r = std::make_shared<RefWaveNet>(doc);
        ref = [r](double x) { return r->step(x); };
        // A second instance takes the probing step, so r stays in its warmed-up state and in step
        // with the network.
        rest = RefWaveNet(doc).step(0.0);
    } else if (arch == "LSTM") {
        auto r = std::make_shared<RefLstm>(doc);
        ref = [r](double x) { return r->step(x); };
        rest = RefLstm(doc).step(0.0);
    } else {
        auto r = std::make_shared<RefLinear>(doc);
        ref = [r](double x) { return r->step(x); };
        rest = RefLinear(doc).step(0.0);
    }
    EXPECT_NEAR(net->rest(), rest, 1e-5);
    Compared out;
    double sum = 0;
    for (const float x : test_signal(samples)) {
        const double want = ref(x) - rest;
        const double got = net->tick(x);
        out.max_diff = std::max(out.max_diff, std::fabs(want - got));
        sum += got * got;
    }
    out.rms = std::sqrt(sum / static_cast<double>(samples));
    return out;
}

// Networks built while it lives use the baseline instruction set's array runs even where AVX-512 is there.
class BaselineOnly {
public:
    // The setting matters while a network is built, so the object has to exist before Net::build
    // is called.
    explicit BaselineOnly(bool on) { toskel::nam::allow_avx512(!on); }
    // Goes back to allowed and not to the earlier setting, so two of these must not overlap: the
    // end of the inner one would lift the outer one's limit.
    ~BaselineOnly() { toskel::nam::allow_avx512(true); }
    BaselineOnly(const BaselineOnly&) = delete;
    BaselineOnly& operator=(const BaselineOnly&) = delete;
};

TEST(NamNetwork, HandMadeCapturesMatchTheReference) {
    struct Case {
        const char* what;
        std::string text;
    };
    // The number closing each WaveNet case is its weight seed. In chained arrays the last two
    // arguments are head size and input width: the head size matches the next array's channels,
    // and the input width is normally the previous array's channels.
    const std::vector<Case> cases = {
        {"ungated", wavenet_case({array(4, {1, 2, 4})}, 1)},
        {"gated", wavenet_case({gated(array(3, {1, 3}, "Tanh", 2))}, 2)},
        {"gated by gating_mode, ReLU, unrolled width", wavenet_case({gated(array(8, {1, 2}, "ReLU"), true)}, 3)},
        {"two chained arrays", wavenet_case({array(6, {1, 2, 4}, "Tanh", 3, 4), array(4, {1, 8}, "Tanh", 3, 1, 6)}, 4)},
        {"kernel 1 layers", wavenet_case({array(4, {1, 1}, "Tanh", 1, 3), array(3, {2}, "Tanh", 1, 1, 4)}, 5)},
        {"later input narrower than the previous array",
         wavenet_case({array(4, {1, 2}, "Tanh", 3, 3), array(3, {1}, "Tanh", 3, 1, 2)}, 6)},
        {"later input wider than the previous array",
         wavenet_case({array(4, {1, 2}, "Tanh", 3, 3), array(3, {1}, "Tanh", 3, 1, 6)}, 7)},
        {"standard-like widths", wavenet_case({array(16, {1, 2, 4, 8}, "Tanh", 3, 8), array(8, {1, 2, 4}, "Tanh", 3, 1, 16)}, 8)},
        {"remainder widths", wavenet_case({array(12, {1, 3}, "Tanh", 3, 20), array(20, {2}, "Tanh", 3, 6, 12),
                                           array(6, {1}, "Tanh", 2, 2, 20), array(2, {1}, "Tanh", 2, 1, 6)}, 9)},
        {"wide gated", wavenet_case({gated(array(32, {1, 2}, "Tanh", 2))}, 10)},
        {"width with no unrolled form", wavenet_case({array(5, {1, 2}, "Tanh", 3), gated(array(1, {3}, "Tanh", 2, 1, 1))}, 11)},
        {"widths with no unrolled form, gated and of kernel 2",
         wavenet_case({gated(array(7, {1, 2, 5}, "Tanh", 3, 10)), array(10, {3, 1}, "Tanh", 2, 1, 7)}, 27)},
        {"Hardtanh", wavenet_case({array(4, {1, 2}, "Hardtanh")}, 12)},
        {"ReLU", wavenet_case({array(16, {1, 2}, "ReLU")}, 13)},
        {"LeakyReLU", wavenet_case({array(4, {1, 2}, "LeakyReLU")}, 14)},
        {"PReLU", wavenet_case({array(8, {1, 2}, "PReLU")}, 15)},
        {"Sigmoid", wavenet_case({array(4, {1, 2}, "Sigmoid")}, 16)},
        {"SiLU", wavenet_case({array(16, {1, 2}, json{{"type", "SiLU"}})}, 17)},
        {"LeakyHardtanh", wavenet_case({array(4, {1, 2}, "LeakyHardtanh")}, 18)},
        {"LeakyHardTanh gated", wavenet_case({gated(array(5, {1, 2}, json{{"name", "LeakyHardTanh"}}))}, 19)},
        {"Fasttanh", wavenet_case({array(6, {1, 2}, "Fasttanh")}, 20)},
        {"lstm 2 layers", nam_files::capture_text("LSTM", nam_files::lstm_config(2, 4),
                                                  nam_files::random_weights(nam_files::lstm_weight_count(2, 4), 21, 0.5))},
        {"lstm at 8 kHz", nam_files::capture_text("LSTM", nam_files::lstm_config(1, 3),
                                                  nam_files::random_weights(nam_files::lstm_weight_count(1, 3), 22, 0.7),
                                                  8000.0)},
        {"lstm 3 layers of 5", nam_files::capture_text("LSTM", nam_files::lstm_config(3, 5),
                                                       nam_files::random_weights(nam_files::lstm_weight_count(3, 5), 23, 0.5))},
        {"lstm of 7", nam_files::capture_text("LSTM", nam_files::lstm_config(1, 7),
                                              nam_files::random_weights(nam_files::lstm_weight_count(1, 7), 24, 0.4))},
        {"linear with bias", nam_files::capture_text("Linear", nam_files::linear_config(32, true),
                                                     nam_files::random_weights(33, 25))},
        {"linear without bias", nam_files::capture_text("Linear", nam_files::linear_config(5, false),
                                                        nam_files::random_weights(5, 26))},
        {"linear of one tap", nam_files::capture_text("Linear", nam_files::linear_config(1, true), {0.75, -0.125})},
    };
    // All cases run twice, the second time held to the baseline instruction set, so both code
    // paths are measured against the same reference.
    for (const bool baseline : {false, true}) {
        BaselineOnly mode(baseline);
        for (const Case& c : cases) {
            const Compared r = compare_with_reference(c.text);
            EXPECT_LE(r.max_diff, 1e-5) << c.what << (baseline ? " (baseline)" : "");
            // A network that is nearly silent would agree with anything, so a case must also reach
            // a minimum level.
            EXPECT_GT(r.rms, 1e-3) << c.what << ": the case shows too little to compare";
        }
    }
}

TEST(NamNetwork, TinyFixtureCapturesMatchTheReference) {
    for (const char* file : {"wavenet.nam", "lstm.nam"}) {
        const Compared r = compare_with_reference(nam_files::read_fixture(file), 6000);
        EXPECT_LE(r.max_diff, 1e-5) << file;
        EXPECT_GT(r.rms, 1e-3) << file;
    }
}

// For texts expected to be good: the checks record a failure but do not return early.
Net build(const std::string& text) {
    auto cap = Capture::parse(text, "x.nam");
    EXPECT_TRUE(cap.ok()) << cap.error();
    auto net = Net::build(*cap);
    EXPECT_TRUE(net.ok()) << net.error();
    return std::move(net).value();
}

TEST(NamNetwork, InstructionSetsAgreeOnTheTestSignal) {
    const std::vector<float> in = nam_files::test_signal_wav();
    // The signal opens with a second of silence, so more than 48000 samples means there is sound
    // to compare. A file that cannot be opened gives an empty vector and stops here too.
    ASSERT_GT(in.size(), 48000u);
    for (const char* file : {"my_model.nam", "lite.nam", "feather.nam"}) {
        Net wide = build(nam_files::read_fixture(file));
        // The guard ends with the lambda, so just this build is restricted; the network keeps its
        // choice while ticking later.
        Net base = [&] {
            BaselineOnly mode(true);
            return build(nam_files::read_fixture(file));
        }();
        double diff = 0;
        for (const float x : in) diff = std::max(diff, std::fabs(static_cast<double>(wide.tick(x)) - base.tick(x)));
        // Exact equality, not a tolerance: the choice of instruction set must not change a single
        // output value.
        EXPECT_EQ(diff, 0.0) << file;
    }
}

TEST(NamNetwork, FixtureCapturesPlayTheTestSignalAtASensibleLevel) {
    const std::vector<float> in = nam_files::test_signal_wav();
    ASSERT_GT(in.size(), 48000u);
    double in_sum = 0;
    for (const float x : in) in_sum += static_cast<double>(x) * x;
    // Ten times the log of the mean square is the RMS level in dB. The silent second is averaged
    // in here and in the output level, so the two stay comparable.
    const double in_db = 10 * std::log10(in_sum / static_cast<double>(in.size()));
    for (const char* file : {"my_model.nam", "lite.nam", "feather.nam"}) {
        Net net = build(nam_files::read_fixture(file));
        EXPECT_EQ(net.kind(), NetKind::wavenet);
        EXPECT_EQ(net.rate(), 48000.0f);
        double sum = 0;
        double peak = 0;
        bool finite = true;
        for (const float x : in) {
            const float y = net.tick(x);
            finite = finite && std::isfinite(y);
            sum += static_cast<double>(y) * y;
            peak = std::max(peak, std::fabs(static_cast<double>(y)));
        }
        const double out_db = 10 * std::log10(sum / static_cast<double>(in.size()));
        EXPECT_TRUE(finite) << file;
        EXPECT_GT(out_db, -30.0) << file;
        EXPECT_LT(out_db, 0.0) << file;
        EXPECT_LT(peak, 2.0) << file;
        EXPECT_NEAR(out_db, in_db, 15.0) << file;
    }
}

// Advances the network it is given: a second call goes on from where the first one ended.
std::vector<float> run(Net& net, const std::vector<float>& in) {
    std::vector<float> out;
    out.reserve(in.size());
    for (const float x : in) out.push_back(net.tick(x));
    return out;
}

std::vector<std::string> every_kind() {
    return {nam_files::read_fixture("wavenet.nam"), nam_files::read_fixture("lstm.nam"),
            wavenet_case({gated(array(8, {1, 2, 4}, "Tanh", 3, 4)), array(4, {1, 2}, "SiLU", 3, 1, 8)}, 30),
            nam_files::capture_text("Linear", nam_files::linear_config(16, true), nam_files::random_weights(17, 31))};
}

// The first run leaves the network in another state, so an equal second run shows that reset
// restored everything the output depends on.
TEST(NamNetwork, ResetReturnsToTheWarmedUpState) {
    const std::vector<float> in = test_signal(2000);
    for (const std::string& text : every_kind()) {
        Net net = build(text);
        const std::vector<float> first = run(net, in);
        net.reset();
        EXPECT_EQ(run(net, in), first);
    }
}

TEST(NamNetwork, CopyFromContinuesWhereTheOtherStood) {
    const std::vector<float> in = test_signal(3000);
    const std::vector<float> head(in.begin(), in.begin() + 1000);
    const std::vector<float> tail(in.begin() + 1000, in.end());
    for (const std::string& text : every_kind()) {
        Net a = build(text);
        Net b = a;  // a deep copy: ticking one leaves the other
        // Moves a 1000 samples ahead while b stays at the start, so the tails agree only if
        // copy_from carried the whole state over.
        run(a, head);
        b.copy_from(a);
        EXPECT_EQ(run(b, tail), run(a, tail));
    }
    // Across kinds nothing changes.
    Net wave = build(nam_files::read_fixture("wavenet.nam"));
    Net lstm = build(nam_files::read_fixture("lstm.nam"));
    Net twin = wave;
    // The LSTM is moved on first, so there is a changed state that must not leak into the WaveNet.
    run(lstm, head);
    wave.copy_from(lstm);
    EXPECT_EQ(run(wave, tail), run(twin, tail));
}

TEST(NamNetwork, ACopyIsIndependent) {
    Net a = build(nam_files::read_fixture("my_model.nam"));
    Net b = a;
    const std::vector<float> in = test_signal(500);
    // The copy is played first: had the two shared state, a would start 500 samples late and
    // differ.
    const std::vector<float> from_b = run(b, in);
    EXPECT_EQ(run(a, in), from_b);
}

TEST(NamNetwork, WarmedUpWaveNetHoldsItsOutputOnSilence) {
    for (const char* file : {"wavenet.nam", "feather.nam"}) {
        Net net = build(nam_files::read_fixture(file));
        const float y0 = net.tick(0.0f);
        // Exact equality with the first answer shows that the warm-up had already filled all
        // histories; one entry short would show as a drift in the first samples.
        for (int i = 0; i < 3000; ++i) ASSERT_EQ(net.tick(0.0f), y0) << file << " " << i;
    }
}

// Zeros in give exact zeros out, for every kind: what a network answers silence with in its warmed-up state (the
// fixtures' LSTM: -0.021, about -34 dBFS) is taken from every output. After sound an LSTM's state comes back to
// where silence holds it (the fixture's within 0.2 s to a millionth), and a reset returns it there at once.
TEST(NamNetwork, SilenceAfterWarmingUpGivesExactZeros) {
    const std::vector<float> in = test_signal(4800);
    for (const std::string& text : every_kind()) {
        Net net = build(text);
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(net.tick(0.0f), 0.0f) << i;
        run(net, in);
        // The LSTM feeds its state back, so it nears rest gradually and gets extra silence and a
        // tolerance; the reset below must then give an exact zero.
        if (net.kind() == NetKind::lstm) {
            for (int i = 0; i < 9600; ++i) net.tick(0.0f);
            EXPECT_LT(std::fabs(net.tick(0.0f)), 1e-6f);
        }
        net.reset();
        EXPECT_EQ(net.tick(0.0f), 0.0f);
    }
    EXPECT_NEAR(build(nam_files::read_fixture("lstm.nam")).rest(), -0.021, 1e-3);
}

TEST(NamNetwork, ANonFiniteOutputComesBackAsZero) {
    const std::vector<float> in = test_signal(300);
    // An LSTM would keep the NaN in its state for good: it starts over from its warmed-up state instead.
    Net lstm = build(nam_files::read_fixture("lstm.nam"));
    // Taken before the NaN goes in, so it holds the warmed-up state the other has to return to.
    Net fresh = lstm;
    EXPECT_EQ(lstm.tick(std::nanf("")), 0.0f);
    EXPECT_EQ(run(lstm, in), run(fresh, in));

    // A WaveNet forgets it once it has left the receptive field (4 + 8 + 1 samples for this capture).
    Net wave = build(nam_files::read_fixture("wavenet.nam"));
    Net clean = wave;
    EXPECT_EQ(wave.tick(std::nanf("")), 0.0f);
    // Any finite sample will do here: it keeps the two networks at the same number of ticks while
    // their histories differ in this one place.
    clean.tick(0.25f);
    // 40 samples are well past the receptive field of 13. The outputs in between are left
    // unchecked, since the NaN may still reach them.
    for (int i = 0; i < 40; ++i) {
        wave.tick(in[i]);
        clean.tick(in[i]);
    }
    EXPECT_EQ(run(wave, in), run(clean, in));
}

TEST(NamNetwork, OneTapLinearScalesTheNewestSample) {
    Net net = build(nam_files::capture_text("Linear", nam_files::linear_config(1, true), {0.75, -0.125}));
    EXPECT_EQ(net.kind(), NetKind::linear);
    // The bias is the network's answer to silence, taken from every output.
    EXPECT_FLOAT_EQ(net.rest(), -0.125f);
    // 0.75 * 0.5 - 0.125 is 0.25, and taking off the rest of -0.125 gives 0.375, the weight times
    // the sample.
    EXPECT_FLOAT_EQ(net.tick(0.5f), 0.75f * 0.5f);
    EXPECT_FLOAT_EQ(net.tick(-1.0f), -0.75f);
    EXPECT_EQ(net.tick(0.0f), 0.0f);
}

TEST(NamNetwork, RunsAtTheCapturesRate) {
    Net net = build(nam_files::capture_text("LSTM", nam_files::lstm_config(1, 3),
                                            nam_files::random_weights(nam_files::lstm_weight_count(1, 3), 40), 44100.0));
    EXPECT_EQ(net.kind(), NetKind::lstm);
    EXPECT_EQ(net.rate(), 44100.0f);
}

TEST(NamNetwork, TickResetAndCopyAllocateNothing) {
    const std::vector<float> in = test_signal(4000);
    std::vector<std::string> texts = every_kind();
    texts.push_back(nam_files::read_fixture("my_model.nam"));
    for (const std::string& text : texts) {
        Net net = build(text);
        Net other = net;
        float sink = 0;
        // Opened after the networks and the input exist, so their own allocations are not counted.
        alloc_count::Scope scope;
        for (const float x : in) sink += net.tick(x);
        // The copy is made in the counted stretch and played afterwards, so storage put off until
        // the next tick would be noticed too.
        other.copy_from(net);
        net.reset();
        for (const float x : in) sink += other.tick(x);
        EXPECT_EQ(scope.count(), 0u);
        EXPECT_EQ(scope.frees(), 0u);
        // Uses the summed outputs, so the ticks have a visible result, and checks that none of
        // them spoiled the sum.
        EXPECT_TRUE(std::isfinite(sink));
    }
}

}  // namespace
