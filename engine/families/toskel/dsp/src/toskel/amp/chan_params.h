// The values that drive one amp channel, derived from a rig and the plug-in's parameters. Depends on nothing.
#pragma once

namespace toskel::amp {

struct ChanParams {
    float input = 1.0f;        // input trim, linear
    float gain_db = 0.0f;      // drive of the gain stages; each stage takes its share
    float tight_hz = 10.0f;    // corner of the tightening high-pass
    float push_db = 0.0f;      // mid push peak ahead of the stages
    float sag = 0.0f;          // depth of the supply sag compression
    float low_clean = 0.0f;    // clean low end mixed back after the stages
    float bass_db = 0.0f;      // tone stack
    float mid_db = 0.0f;
    float treble_db = 0.0f;
    float presence_db = 0.0f;
    float cab_blend = 1.0f;    // share of the cabinet-filtered signal, 0..1
    float level = 1.0f;        // output level, linear
    float gain = 1.0f;         // input gain of a network, linear

    // Float equality, so a NaN field never equals itself and always forces a reconfigure.
    friend bool operator==(const ChanParams&, const ChanParams&) = default;
};

}  // namespace toskel::amp