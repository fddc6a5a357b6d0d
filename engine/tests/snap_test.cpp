// Stepped values of the classic dynamics plug-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dsp/classic/snap.h"

namespace {

struct SnapCase {
    const char* plugin;
    const char* key;
    double value;
    double want;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const SnapCase kCases[] = {
    // Nearest by logarithmic distance, not by difference.
    {"buscomp", "ratio", 5, 4},      // |ln 1.25| < |ln 0.5|
    {"buscomp", "ratio", 3, 4},      // |ln 0.75| < |ln 1.5|
    {"buscomp", "ratio", 2.8, 2},    // just below the geometric middle, 2.83
    {"buscomp", "ratio", 2.9, 4},
    {"buscomp", "ratio", 6.4, 10},   // above the geometric middle of 4 and 10, 6.32
    {"buscomp", "ratio", 0, 2},
    {"buscomp", "ratio", -7, 2},
    {"buscomp", "ratio", 1e9, 10},
    {"buscomp", "attack_ms", 0.2, 0.3},  // |ln(2/3)| < |ln 2|
    {"buscomp", "attack_ms", 0.1, 0.1},  // exactly 0.1 in 64 bits, not 0.1f widened
    {"buscomp", "attack_ms", 0.31, 0.3},
    {"buscomp", "attack_ms", 2, 3},
    {"buscomp", "attack_ms", 17, 10},
    {"buscomp", "attack_ms", 18, 30},
    {"buscomp", "release_s", 0.45, 0.6},
    {"buscomp", "release_s", 0.4, 0.3},
    {"buscomp", "release_s", 0.9, 1.2},
    {"buscomp", "release_s", 0.84, 0.6},
    {"fet", "ratio", 16, 20},
    {"fet", "ratio", 15, 12},
    {"fet", "ratio", 5, 4},
    {"fet", "ratio", 6, 8},
    {"fet", "ratio", 100, 20},
    // A value that is not a number lands on the smallest step.
    {"fet", "ratio", kNaN, 4},
    // Switches: on at 0.5 and above.
    {"buscomp", "auto_release", 0.5, 1},
    {"buscomp", "auto_release", 0.49, 0},
    {"fet", "all", 0.7, 1},
    {"fet", "all", -1, 0},
    {"opto", "limit", 1, 1},
    {"opto", "limit", 0.2, 0},
    {"clipper", "delta", 0.5, 1},
    {"clipper", "delta", kNaN, 0},
    // Every other pair is left alone.
    {"compressor", "ratio", 5, 5},
    {"buscomp", "threshold_db", -13.7, -13.7},
    {"fet", "attack_us", 123.4, 123.4},
    {"opto", "ratio", 3.3, 3.3},
    {"clipper", "ceiling_db", -0.3, -0.3},
    {"limiter", "ceiling_db", -1, -1},
};

TEST(ClassicSnap, Table) {
    for (const SnapCase& c : kCases) {
        EXPECT_EQ(dsp::classic::snap(c.plugin, c.key, c.value), c.want) << c.plugin << " " << c.key << " " << c.value;
    }
}

TEST(ClassicSnap, UnchangedPairsKeepNaN) {
    EXPECT_TRUE(std::isnan(dsp::classic::snap("compressor", "ratio", kNaN)));
}

// Every allowed step snaps to itself, written exactly as its decimal.
TEST(ClassicSnap, StepsAreFixedPoints) {
    struct Steps {
        const char* plugin;
        const char* key;
        std::initializer_list<double> values;
    };
    const Steps lists[] = {
        {"buscomp", "ratio", {2, 4, 10}},
        {"buscomp", "attack_ms", {0.1, 0.3, 1, 3, 10, 30}},
        {"buscomp", "release_s", {0.1, 0.3, 0.6, 1.2}},
        {"fet", "ratio", {4, 8, 12, 20}},
    };
    for (const Steps& s : lists) {
        for (const double v : s.values) {
            EXPECT_EQ(dsp::classic::snap(s.plugin, s.key, v), v) << s.plugin << " " << s.key;
        }
    }
}

}  // namespace
