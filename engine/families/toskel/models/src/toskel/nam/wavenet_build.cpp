// Reading a WaveNet configuration and placing its weights. The file lists matrices row by row; the arena
// keeps them column by column, each layer's blocks in the order its products read them.
#include <algorithm>
#include <string_view>

#include <nlohmann/json.hpp>

#include "toskel/nam/budget.h"
#include "toskel/nam/config_read.h"
#include "toskel/nam/wavenet_model.h"
#include "toskel/nam/weight_stream.h"

namespace toskel::nam {
namespace {

using nlohmann::json;

constexpr const char* kNewerLayout = "this capture uses a newer NAM WaveNet layout Toskel can't play yet";
constexpr const char* kUnusableSize = "this capture's WaveNet has an unusable size";

// With at most 256 channels, a gate of at most 512 and 64 taps, G * C * K stays within 8,388,608
// and a layer's reach within 65536 * 63 = 4,128,768. That is why the per-layer products below can
// use plain arithmetic; only the sums and the unbounded input and head sizes need saturation.
constexpr std::uint64_t kMaxChannels = 256;
constexpr std::uint64_t kMaxKernel = 64;
constexpr std::uint64_t kMaxDilation = 65536;

struct ActName {
    std::string_view name;
    Act::Kind kind;
};
// Matching is exact, case included, so each accepted spelling needs its own entry. Several names
// share one kind.
constexpr ActName kActNames[] = {
    {"Tanh", Act::tanh},         {"Fasttanh", Act::tanh},          {"Hardtanh", Act::hardtanh},
    {"ReLU", Act::relu},         {"LeakyReLU", Act::leaky_relu},   {"PReLU", Act::leaky_relu},
    {"Sigmoid", Act::sigmoid},   {"SiLU", Act::silu},              {"LeakyHardtanh", Act::leaky_hardtanh},
    {"LeakyHardTanh", Act::leaky_hardtanh},
};

// The activation named by a text, or by an object with exactly one entry "type" or "name" holding a text.
std::optional<Act::Kind> activation_of(const json& v) {
    const json* text = nullptr;
    if (v.is_string()) {
        text = &v;
    } else if (v.is_object() && v.size() == 1) {
        // An object with a second entry, such as a slope beside the type, falls through to
        // nullopt, so a parameter is refused instead of silently ignored.
        const auto it = v.begin();
        if ((it.key() == "type" || it.key() == "name") && it.value().is_string()) text = &it.value();
    }
    if (!text) return std::nullopt;
    const auto& s = text->get_ref<const std::string&>();
    for (const ActName& a : kActNames)
        if (a.name == s) return a.kind;
    return std::nullopt;
}

// A layer's ring slots for its reach: the smallest power of two above reach + a block.
std::uint64_t ring_slots(std::uint64_t reach) {
    // The loop stops at the first power of two that is at least reach + kBlockFrames: a sum of 512
    // gives 512 slots, 513 gives 1024. The power of two is what lets slots - 1 serve as an index
    // mask.
    std::uint64_t s = 1;
    while (s <= reach + kBlockFrames - 1) s <<= 1;
    return s;
}

// A new block of n floats at the end of the arena, starting on a cache line.
std::size_t place(Floats& arena, std::size_t n) {
    // Returns an offset and not a pointer, because a later resize may move the arena. The zero
    // fill also covers the padding and any block that is never written.
    const std::size_t at = round_to_line(arena.size());
    arena.resize(at + round_to_line(n), 0.0f);
    return at;
}

struct ArrayShape {
    std::uint64_t input_size = 0;
    std::uint64_t head_size = 0;
    std::uint64_t channels = 0;
    std::uint64_t kernel_size = 0;
    std::vector<std::uint64_t> dilations;
};

// Steps 1 to 6 of an array's checks: layout keys, sizes, dilations and their limits.
Result<ArrayShape> read_shape(const json& a) {
    if (member(a, "head")) return Error{kNewerLayout};
    if (const json* mode = member(a, "gating_mode")) {
        if (!(mode->is_string() && (*mode == "gated" || *mode == "none"))) return Error{kNewerLayout};
    }
    if (member(a, "film")) return Error{kNewerLayout};

    ArrayShape s;
    const auto in = size_member(a, "input_size");
    if (!in) return missing_size(a, "input_size");
    s.input_size = *in;
    const auto cond = size_member(a, "condition_size");
    if (!cond) return missing_size(a, "condition_size");
    if (*cond != 1)
        return Error{"this capture takes extra control inputs (a parametric model); Toskel plays single-input "
                     "captures"};
    const auto head = size_member(a, "head_size");
    if (!head) return missing_size(a, "head_size");
    s.head_size = *head;
    const auto ch = size_member(a, "channels");
    if (!ch) return missing_size(a, "channels");
    s.channels = *ch;
    const auto k = size_member(a, "kernel_size");
    if (!k) return missing_size(a, "kernel_size");
    s.kernel_size = *k;

    const json* dil = member(a, "dilations");
    if (!dil || !dil->is_array()) return Error{"WaveNet layer without dilations"};
    s.dilations.reserve(dil->size());
    for (const json& d : *dil) {
        // An entry that is not a non-negative integer (a negative, a fraction, a text) stays 0,
        // and the range check at the end refuses it.
        std::uint64_t v = 0;
        if (d.is_number_unsigned()) {
            v = d.get<std::uint64_t>();
        } else if (d.is_number_integer() && d.get<std::int64_t>() >= 0) {
            v = static_cast<std::uint64_t>(d.get<std::int64_t>());
        }
        s.dilations.push_back(v);
    }

    if (s.channels == 0 || s.kernel_size == 0 || s.dilations.empty() || s.channels > kMaxChannels ||
        s.kernel_size > kMaxKernel)
        return Error{kUnusableSize};
    // Input and head sizes have no limit here; the caller bounds them through its budgets and its
    // count of weights.
    for (const std::uint64_t d : s.dilations)
        if (d == 0 || d > kMaxDilation) return Error{kUnusableSize};
    return s;
}

}  // namespace

// Handles the arrays one at a time: check the shape, charge the budgets, count the weights, lay
// out the blocks, then fill them. The stream must be read in file order, since each read starts
// where the last one ended. An error return drops the partly built model but leaves the stream
// advanced past whatever was already read.
Result<WaveNet> build_wavenet(const json& config, WeightStream& ws) {
    if (!config.is_object()) return Error{"this capture's WaveNet has no layers"};
    if (const json* head = member(config, "head"); head && !head->is_null())
        return Error{"this capture uses a WaveNet head Toskel can't play yet (a newer NAM format)"};
    const json* layers = member(config, "layers");
    if (!layers || !layers->is_array()) return Error{"this capture's WaveNet has no layers"};

    auto model = std::make_shared<WaveNet::Model>();
    Floats& w = model->w;
    std::uint64_t ring_floats = 0;
    std::uint64_t work = 0;
    // Starts at 1 for the current sample, and each layer adds d * (K - 1): kernel 3 with dilations
    // 1, 2, 4 gives 1 + 2 + 4 + 8 = 15.
    std::uint64_t receptive_field = 1;
    std::uint64_t scratch = 1;
    std::uint64_t prev_head = 0;
    std::uint64_t inputs = 1;  // inputs the next array's rechannel sees

    for (const json& a : *layers) {
        auto shape = read_shape(a);
        if (!shape) return Error{shape.error()};
        const ArrayShape& s = *shape;
        const std::uint64_t C = s.channels;
        const std::uint64_t K = s.kernel_size;

        // Either key can turn gating on, so "gated": true wins even beside a gating_mode of
        // "none". Gating doubles the convolution's output width: 16 channels give G = 32.
        const bool gated = true_member(a, "gated") || [&] {
            const json* mode = member(a, "gating_mode");
            return mode && *mode == "gated";
        }();
        const std::uint64_t G = gated ? 2 * C : C;

        // Budgets, from the sizes alone, before anything of this array is allocated.
        std::uint64_t array_work = sat_add(sat_mul(C, std::min(s.input_size, inputs)), sat_mul(s.head_size, C));
        for (const std::uint64_t d : s.dilations) {
            ring_floats = sat_add(ring_floats, sat_mul(ring_slots(d * (K - 1)) + kRingRowPad, C));
            array_work = sat_add(array_work, G * C * K + 2 * G + C * C + 2 * C + kLayerOverhead);
            receptive_field = sat_add(receptive_field, d * (K - 1));
        }
        work = sat_add(work, array_work);
        // The totals run over all arrays so far, so a later array can fail on what earlier ones
        // used. The work limit also bounds head_size, which read_shape leaves open.
        if (ring_floats > kMaxStateFloats || work > kMaxSampleWork || sat_mul(receptive_field, work) > kMaxWarmupWork)
            return Error{kUnusableSize};

        // A missing activation is treated as a JSON null, which activation_of refuses and the
        // message prints as "null".
        const json* act_value = member(a, "activation");
        const auto act = activation_of(act_value ? *act_value : json());
        if (!act)
            return Error{"this capture uses an activation Toskel can't play yet (" +
                         (act_value ? *act_value : json()).dump() + ")"};
        const bool head_bias = true_member(a, "head_bias");
        // From the second array on, the channels must equal the head size of the array before: a
        // head of 8 can only be followed by an array of 8 channels.
        if (!model->arrays.empty() && prev_head != C) return Error{"this capture's WaveNet arrays don't fit together"};

        WaveNetArray arr;
        arr.channels = C;
        arr.input_size = s.input_size;
        arr.head_size = s.head_size;
        arr.gate = G;
        arr.gated = gated;
        arr.act = *act;
        arr.first_layer = model->layers.size();
        arr.layer_count = s.dilations.size();
        arr.runs = pick_array(C, gated);
        arr.head_fn = kernels::pick_mv(s.head_size);

        // Every weight of the array must be there before its blocks are laid out.
        const std::uint64_t per_layer = G * C * K + 2 * G + C * C + C;
        // For C = 16, G = 32, K = 3 a layer needs 1536 + 64 + 256 + 16 = 1872 weights. Ten such
        // layers with one input and a head of 8 without bias need 16 + 18720 + 128 = 18864.
        std::uint64_t needed = sat_mul(C, s.input_size);
        needed = sat_add(needed, sat_mul(per_layer, s.dilations.size()));
        needed = sat_add(needed, sat_mul(s.head_size, C));
        if (head_bias) needed = sat_add(needed, s.head_size);
        // take and mat do not check for themselves, so this one test covers every read for the
        // array. A saturated count fails here too, which keeps an oversized input_size from
        // wrapping C * s.input_size below.
        if (!ws.has(needed)) return Error{kFewerWeights};

        // Blocks in the order a sample reads them: the first layer's partial block, then per layer its newest
        // tap, the next layer's partial block and its 1x1 mix.
        const std::size_t count = s.dilations.size();
        const std::size_t first = model->layers.size();
        model->layers.resize(first + count);
        // This pointer holds only until model->layers is resized again, which happens in the next
        // array's pass.
        WaveNetLayer* layers = model->layers.data() + first;
        arr.rechannel = place(w, C * s.input_size);
        // Room for the bias and input mixer (2 * G) and the K - 1 older taps; the newest tap has
        // its own block. For C = 16, G = 32, K = 3 that is 34 * 32 = 1088 floats, and 1088 + 512
        // for the newest tap makes 1600. With K = 1 only bias and mixer remain.
        layers[0].conv = place(w, (2 + (K - 1) * C) * G);
        for (std::size_t l = 0; l < count; ++l) {
            layers[l].newest = place(w, C * G);
            if (l + 1 < count) layers[l + 1].conv = place(w, (2 + (K - 1) * C) * G);
            layers[l].mix = place(w, (C + 1) * C);
        }
        arr.head_w = place(w, s.head_size * C);
        // Placed even without a head bias; the block then keeps the zeros from place.
        arr.head_b = place(w, s.head_size);

        // Pointers into the arena are taken only from here on, after the array's last place call,
        // because growing the arena could leave them dangling.
        ws.mat(C, s.input_size, w.data() + arr.rechannel);
        // One buffer serves all layers, since they share G, C and K.
        std::vector<float> file(G * C * K);
        for (std::size_t l = 0; l < count; ++l) {
            WaveNetLayer& L = layers[l];
            const std::uint64_t d = s.dilations[l];
            L.kernel_size = K;
            L.dilation = d;
            // Room for a whole block beyond the layer's reach (see kBlockFrames).
            const std::uint64_t slots = ring_slots(d * (K - 1));
            L.mask = slots - 1;
            L.row = slots + kRingRowPad;
            // Rings follow one another in the state, so the running total is this ring's offset
            // and must be read before it grows. It adds up the same terms as the budget above.
            L.ring = model->ring_floats;
            L.ring_len = L.row * C;
            model->ring_floats += L.ring_len;

            // Convolution weights, output-major: file index o*C*K + i*K + k; tap k's column i of G.
            ws.take(file.size(), file.data());
            // Skips the bias and the mixer, G floats each, at the front of the block.
            float* old_taps = w.data() + L.conv + 2 * G;
            float* newest = w.data() + L.newest;
            for (std::uint64_t o = 0; o < G; ++o)
                for (std::uint64_t i = 0; i < C; ++i)
                    for (std::uint64_t k = 0; k < K; ++k) {
                        // With G = C = 2 and K = 3, output 1, input 0, tap 1 is file index (1 * 2
                        // + 0) * 3 + 1 = 7 and lands at old_taps[(1 * 2 + 0) * 2 + 1] =
                        // old_taps[5]. The last tap, k = K - 1, is the newest.
                        const float v = file[(o * C + i) * K + k];
                        if (k + 1 < K)
                            old_taps[(k * C + i) * G + o] = v;
                        else
                            newest[i * G + o] = v;
                    }
            // The file gives the bias after the convolution weights, while the arena keeps it in
            // front. The same holds for the 1x1 below, whose matrix is written C floats in to
            // leave room for its bias.
            ws.take(G, w.data() + L.conv);       // conv bias
            ws.mat(G, 1, w.data() + L.conv + G);  // input mixer
            ws.mat(C, C, w.data() + L.mix + C);   // 1x1
            ws.take(C, w.data() + L.mix);         // 1x1 bias
        }
        ws.mat(s.head_size, C, w.data() + arr.head_w);
        if (head_bias) ws.take(s.head_size, w.data() + arr.head_b);

        // Takes the maximum over all arrays, so one scratch size fits whichever array is running.
        scratch = std::max({scratch, G, C, s.head_size});
        model->lanes = std::max(model->lanes, lane_floats(C, G, s.input_size));
        prev_head = s.head_size;
        inputs = C;
        model->arrays.push_back(arr);
    }

    // The empty test must come first, as front() and back() need an element; it also catches an
    // empty "layers" list.
    if (model->arrays.empty() || model->arrays.front().input_size != 1 || model->arrays.back().head_size != 1)
        return Error{"this capture's WaveNet is not mono in, mono out"};
    // Exactly one weight must be left, the head scale. Both tests come before next(), which does
    // not check.
    if (ws.remaining() == 0) return Error{kFewerWeightsAtEnd};
    if (ws.remaining() > 1) return Error{kMoreWeights};
    model->head_scale = ws.next();


    model->receptive_field = receptive_field;
    model->scratch = round_to_line(scratch);
    return WaveNet(std::move(model));
}

}  // namespace toskel::nam
