// The vocal slice and vocoder panels at their editors' smallest and default sizes: every label of their bottom
// rows and of the vocoder's notes switch shows whole at its regular size (shorter labels or a second row where
// the full ones would not fit), and the vocoder's value fields show their values at the fields' value size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit_support.h"
#include "panels/dravi/panel.h"
#include "panels/kit/controls.h"
#include "panels/kit/fmt.h"
#include "panels/kit/text.h"
#include "panels/pruv/panel.h"

namespace {

namespace dv = panels::dravi;
namespace pv = panels::pruv;
namespace widgets = panels::widgets;
namespace kit = panels::kit;

// The editor's footer strip under the panel's area.
constexpr float kFooter = 22.0f;

TEST(SmallestLayouts, VocalSliceFieldLabelsAreWholeAndOfOneSize) {
    kit_test::Gui gui;
    struct Case {
        float w, h;
        bool narrow;
    };
    for (const Case& k : std::vector<Case>{{900, 560, true}, {1040, 640, true}, {1280, 800, false}}) {
        SCOPED_TRACE(std::to_string(int(k.w)) + "x" + std::to_string(int(k.h)));
        const pv::Layout L = pv::layout_of({0, 0, k.w, k.h - kFooter});
        ASSERT_TRUE(L.wide);
        const float cell = pv::field_cell(L);
        EXPECT_EQ(pv::narrow_fields(cell), k.narrow);
        for (const pv::Field& f : pv::kFields) {
            const std::string_view shown = k.narrow ? f.narrow : f.label;
            // Within its room, caps_fit draws the label at the one caps size and whole.
            EXPECT_LE(widgets::caps_width(shown), cell - 7.0f) << shown;
        }
    }
    // The narrow labels name the same things: DELAY BEATS is the delay's beats, not cut to "DELAY B…".
    EXPECT_EQ(pv::kFields[4].narrow, "BEATS");
}

TEST(SmallestLayouts, VocoderNotesSwitchLabelsAndFieldValuesAreWhole) {
    kit_test::Gui gui;
    struct Case {
        float w, h;
        bool short_names, two_rows;
    };
    for (const Case& k : std::vector<Case>{{820, 500, true, true}, {1040, 640, false, false}}) {
        SCOPED_TRACE(std::to_string(int(k.w)) + "x" + std::to_string(int(k.h)));
        const dv::Layout L = dv::layout_of({0, 0, k.w, k.h - kFooter});
        ASSERT_TRUE(L.wide && L.tall);
        EXPECT_EQ(L.two_field_rows, k.two_rows);

        // The controls row: the carrier box 24u, a 6-point gap, the notes switch 24u.
        const float u = (L.right - L.left - 36.0f) / 100.0f, y0 = L.anchor - 84.0f, y1 = L.anchor - 62.0f;
        const kit::Rect notes{L.left + 24.0f * u + 6.0f, y0, L.left + 48.0f * u + 6.0f, y1};
        const std::vector<std::string>& labels = dv::note_source_labels(notes);
        ASSERT_EQ(labels.size(), 4u);
        EXPECT_EQ(labels[1], k.short_names ? "Hold" : "Hold chord");
        EXPECT_EQ(labels[3], k.short_names ? "Auto" : "Harmony");
        for (const std::string& s : labels) EXPECT_TRUE(kit::segment_fits(notes, labels.size(), s)) << s;

        // The fields stay in the panel, clear of each other, and their labels show whole at the caps size.
        for (std::size_t i = 0; i < dv::kFields.size(); ++i) {
            const dv::FieldCell c = dv::field_cell(L, i);
            EXPECT_GE(c.x, L.left + 376.0f);
            EXPECT_LE(c.x + c.w, L.right + 0.01f);
            EXPECT_GE(c.y, L.anchor + 28.0f);  // below the knobs' value texts
            EXPECT_LE(c.y + dv::kFieldRow, L.bottom);
            EXPECT_LE(widgets::caps_width(dv::kFields[i].label), c.w - 7.0f) << dv::kFields[i].label;
        }
    }
    // At the smallest size every value the fields can show fits at the fields' value size (the field's box is 6
    // points narrower than its cell and keeps 2 points each side).
    const dv::Layout L = dv::layout_of({0, 0, 820, 500 - kFooter});
    for (std::size_t i = 0; i < dv::kFields.size(); ++i) {
        const dsp::ParamSpec& r = kit_test::row("vocoder", dv::kFields[i].key);
        const dv::FieldCell c = dv::field_cell(L, i);
        for (const double v : {r.min, r.max, r.def, (r.min + r.max) / 2.0}) {
            const std::string text = kit::show(dv::kFields[i].format, v);
            EXPECT_LE(widgets::num_width(text, kit::kFieldValueSize), c.w - 6.0f - 4.0f) << dv::kFields[i].key << " " << text;
        }
    }
}

}  // namespace
