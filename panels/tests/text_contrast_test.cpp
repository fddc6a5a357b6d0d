// The contrast of the panels' headings, markers and disabled controls against what they are painted on, from the
// colours the panels draw with: headings and markers at least 4.5:1, disabled controls' text at least 3:1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panels/pruv/ui_state.h"
#include "panels/theme/theme.h"
#include "panels/toskel/panel_common.h"
#include "panels/toskel/quorrel.h"
#include "panels/toskel/quorrel_controls.h"
#include "panels/toskel/spectra.h"

namespace {

using panels::theme::contrast;
using panels::theme::over;
using panels::theme::Rgb;

TEST(TextContrast, LuminanceAndContrastFollowTheRelativeLuminanceRule) {
    EXPECT_DOUBLE_EQ(panels::theme::luminance({0, 0, 0}), 0.0);
    EXPECT_NEAR(panels::theme::luminance({255, 255, 255}), 1.0, 1e-12);
    EXPECT_NEAR(contrast({0, 0, 0}, {255, 255, 255}), 21.0, 1e-9);
    EXPECT_NEAR(contrast({255, 255, 255}, {0, 0, 0}), 21.0, 1e-9);  // the order does not matter
    EXPECT_DOUBLE_EQ(contrast({90, 98, 110}, {90, 98, 110}), 1.0);
    // Below the linear segment's end (10/255 < 0.04045) and above it; green weighs most.
    EXPECT_NEAR(panels::theme::luminance({10, 10, 10}), 10.0 / 255.0 / 12.92, 1e-12);
    EXPECT_NEAR(panels::theme::luminance({0, 128, 0}), 0.7152 * 0.2158605, 1e-6);
    EXPECT_NEAR(contrast({118, 118, 118}, {255, 255, 255}), 4.54, 0.01);  // the usual 4.5:1 grey on white
}

TEST(TextContrast, OverBlendsAPremultipliedColourOntoAnOpaqueOne) {
    EXPECT_EQ(over({0, 0, 0, 0}, {8, 9, 11}), (Rgb{8, 9, 11}));
    EXPECT_EQ(over({200, 100, 50, 255}, {8, 9, 11}), (Rgb{200, 100, 50}));
    EXPECT_EQ(over({5, 6, 7, 158}, {8, 9, 11}), (Rgb{8, 9, 11}));  // 5 + 8 x 97/255 = 8.04
    EXPECT_EQ(over({100, 100, 100, 128}, {255, 255, 255}), (Rgb{227, 227, 227}));
}

TEST(TextContrast, HeadingsAndMarkersReachFourAndAHalfDisabledTextThree) {
    namespace tq = panels::toskel;
    namespace pv = panels::pruv;
    const Rgb amp = tq::pal::kBackground;
    struct Case {
        std::string what;
        Rgb text, below;
        double least;
    };
    const std::vector<Case> cases{
        // The amp panel: captions and card titles, the rig list's group headings and its rows' MATCH mark (also
        // on a picked row's tint), the plot's legend, matched range and axis numbers (also on the shade outside
        // the matched range).
        {"amp caption (YOUR RIGS, STARTING RIGS, SOURCE, ...)", tq::pal::kHeading, amp, 4.5},
        {"amp card title", tq::quorrel::kHeading, amp, 4.5},
        {"amp rig row MATCH on a picked row", tq::pal::kHeading, over(tq::quorrel::with_alpha(tq::pal::kAccent, 8), amp), 4.5},
        {"amp rig row MATCH on a hovered row", tq::pal::kHeading, over(tq::quorrel::with_alpha(tq::pal::kText, 6), amp), 4.5},
        {"amp plot MATCHED range and legend on the shade", tq::quorrel::kHeading, over(tq::kOutsideRange, amp), 4.5},
        // Disabled buttons and switches (the A/B switch before a capture) draw only an outline: their text sits on
        // the panel.
        {"amp disabled control text (A/B)", tq::quorrel::kDim, amp, 3.0},
        // The vocal slice pads: REV on an unlit pad (a lit pad draws its texts dark).
        {"vocal slice REV marker", pv::kMarker, pv::pad_fill(0.0f), 4.5},
    };
    for (const Case& c : cases) {
        const double ratio = contrast(c.text, c.below);
        EXPECT_GE(ratio, c.least) << c.what << ": " << ratio << ":1 for (" << int(c.text.r) << "," << int(c.text.g) << ","
                                  << int(c.text.b) << ") on (" << int(c.below.r) << "," << int(c.below.g) << ","
                                  << int(c.below.b) << ")";
    }
}

}  // namespace
