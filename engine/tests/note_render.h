// Plays a processor for a number of frames in fixed blocks, with MIDI events given at frames of the whole
// render, as the runtime cuts them into blocks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "dsp/processor.h"

namespace korvane_test {

struct Stereo {
    std::vector<float> left, right;
};

inline Stereo render_notes(dsp::Processor& p, std::size_t frames, const std::vector<dsp::MidiEvent>& events = {},
                           std::size_t block = 512, dsp::ProcessCtx ctx = {}) {
    Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
    std::vector<dsp::MidiEvent> here;
    here.reserve(events.size());
    const std::uint64_t origin = ctx.position;
    for (std::size_t start = 0; start < frames; start += block) {
        const std::size_t len = std::min(block, frames - start);
        here.clear();
        for (dsp::MidiEvent e : events) {
            if (e.offset() >= start && e.offset() < start + len) here.push_back(e.with_offset(std::uint32_t(e.offset() - start)));
        }
        ctx.events = here;
        ctx.position = origin + start;
        p.process(std::span<float>(out.left.data() + start, len), std::span<float>(out.right.data() + start, len), ctx);
    }
    return out;
}

}  // namespace korvane_test
