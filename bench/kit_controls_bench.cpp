// The panel kit's controls drawn once per frame, as every visible instance does 60 times a second: a row of six
// bound knobs, a bound field, four buttons, a segmented choice and a cut text, on a toolkit context without a
// display (layout and tessellation; no GPU).
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "panels/kit/button.h"
#include "panels/kit/controls.h"
#include "panels/kit/param.h"
#include "panels/kit/text.h"
#include "panels/theme/theme.h"

namespace {

// A panel host over the amp-capture player's rows that keeps values and drops edits.
class StillHost : public panels::host::Provided<StillHost> {
public:
    // The transparent comparator lets model() look up a string_view without building a std::string
    // for each read.
    std::map<std::string, double, std::less<>> values;
    // A key with no entry reads as 0 and find() adds nothing, so the map stays as the benchmark
    // filled it however many controls ask.
    double model(std::string_view key) {
        const auto it = values.find(key);
        return it == values.end() ? 0.0 : it->second;
    }
    // Edits go nowhere, so a bound control reads the same value on the next frame and the frames
    // stay comparable.
    void send(std::span<const panels::host::Edit>, std::optional<std::string> = std::nullopt) {}
    void begin(std::string_view) {}
    void end(std::string_view) {}
    void command(std::string_view, nlohmann::json) {}
    void request(std::string_view, std::string_view, nlohmann::json) {}
    std::optional<panels::host::Answer> reply(std::string_view) { return std::nullopt; }
    void pick_file(std::string_view, std::string_view, std::string_view, std::span<const std::string>,
                   std::string_view) {}
    void status(std::string_view, bool) {}
    std::optional<std::vector<std::string>> pending_drop() { return std::nullopt; }
    void take_drop() {}
    std::shared_ptr<dsp::tap::FxTap> tap() { return nullptr; }
    // ImGui's clock advances by the DeltaTime set before each NewFrame, so time here moves 1/60 s
    // per drawn frame whatever the real speed. It needs a current context.
    double now() { return ImGui::GetTime(); }
    double sample_rate() { return 48000.0; }
    std::string_view plugin_id() const { return "toskel"; }
};

void BM_KitControlsFrame(benchmark::State& state) {
    ImGuiContext* ctx = ImGui::CreateContext();
    panels::theme::apply(ctx);
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels makes ImGui build the font atlas, which a renderer backend would
    // normally trigger; text needs its glyph metrics for layout. The pixels themselves are not
    // used.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    // With no platform backend to report a window size, it has to be set by hand before the first
    // NewFrame.
    ImGui::GetIO().DisplaySize = ImVec2(720, 400);
    StillHost host;
    // Only the gain has a value; the other five knobs read 0 through model().
    host.values["gain"] = 3.5;
    const std::vector<std::pair<std::string_view, std::string_view>> knobs{
        {"gain", "GAIN"}, {"bass", "BASS"}, {"mid", "MID"}, {"treble", "TREBLE"}, {"presence", "PRESENCE"},
        {"level_db", "LEVEL"}};
    const std::vector<std::string> options{"Guitar", "Bass", "Keys"};
    const panels::theme::Rgb accent{227, 165, 69};
    for (auto _ : state) {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(720, 400));
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        panels::param::knob_row(host, {10, 10, 470, 100}, knobs, accent, 44);
        ImVec2 cursor(500, 20);
        panels::param::field_param(host, cursor, "gain", "GAIN", panels::kit::Fmt::Db);
        for (int i = 0; i < 4; ++i) {
            // Buttons are 96 wide with a gap of 8: the first spans 10 to 106, the fourth 322 to
            // 418.
            const float x = 10 + 104 * float(i);
            // All four share one label, so the index in the id tells them apart; it also picks a
            // different Kind for each.
            panels::wx::button_at({x, 120, x + 96, 154}, {"b", std::to_string(i)}, "Button", panels::wx::kNoIcon,
                                  panels::wx::Kind(i), true);
        }
        panels::kit::segmented({10, 170, 190, 192}, {"seg"}, options, 1, accent);
        panels::widgets::text_clipped(ImGui::GetWindowDrawList(), {200, 170, 300, 190}, "A rig name far too long",
                                      panels::theme::kText, 11);
        ImGui::End();
        // Render() finishes the draw lists in memory, and the vertex total is read from them
        // afterwards; nothing is sent to a GPU.
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
    ImGui::DestroyContext(ctx);
}
BENCHMARK(BM_KitControlsFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
