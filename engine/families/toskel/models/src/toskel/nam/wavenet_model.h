// The weights and shapes of a WaveNet, shared read-only by every copy of one build. Each layer's weights sit
// in one arena in the order its products read them. Depends on the standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "toskel/nam/activation.h"
#include "toskel/nam/aligned.h"
#include "toskel/nam/kernels.h"
#include "toskel/nam/wavenet_array.h"
#include "toskel/nam/wavenet.h"

namespace toskel::nam {

struct WaveNetLayer {
    std::size_t kernel_size = 0;
    std::size_t dilation = 0;
    std::size_t mask = 0;     // ring slots - 1 (a power of two minus one)
    std::size_t row = 0;      // floats from one channel's row of slots to the next: slots + kRingRowPad
    std::size_t conv = 0;     // arena offset: conv bias (G), input mixer (G), then the older taps' C columns of G
    std::size_t newest = 0;   // arena offset: the newest tap's C columns of G
    std::size_t mix = 0;      // arena offset: 1x1 bias (C), then C columns of C
    std::size_t ring = 0;     // offset of the ring (row x C floats) in the state
    std::size_t ring_len = 0;  // row x C
};

struct WaveNetArray {
    std::size_t channels = 0;
    std::size_t input_size = 0;
    std::size_t head_size = 0;
    std::size_t gate = 0;  // gate width G: 2 x channels when gated
    bool gated = false;
    Act::Kind act = Act::tanh;
    std::size_t rechannel = 0;  // arena offset: input_size columns of channels
    std::size_t head_w = 0;     // arena offset: channels columns of head_size
    std::size_t head_b = 0;     // arena offset: head_size values
    std::size_t first_layer = 0;
    std::size_t layer_count = 0;
    ArrayRuns runs;  // one sample, or a block, through the array's layers
    kernels::MvFn head_fn = nullptr;
};

struct WaveNet::Model {
    Floats w;
    std::vector<WaveNetArray> arrays;
    std::vector<WaveNetLayer> layers;
    float head_scale = 0.0f;
    std::uint64_t receptive_field = 1;
    std::size_t ring_floats = 0;  // all rings together
    std::size_t scratch = 1;      // length of each scratch vector (at least the widest gate, channel or head)
    std::size_t lanes = 0;        // scratch floats of the widest block run (see lane_floats)
};

}  // namespace toskel::nam
