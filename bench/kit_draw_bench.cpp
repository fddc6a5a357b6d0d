// The panel kit's painters on the toolkit's draw list (no GPU): every icon once, the synthesizer mark's vector
// drawing, and a frequency grid with its labels. Each iteration is one toolkit frame holding only that drawing.
#include <benchmark/benchmark.h>

#include <imgui.h>

#include "panels/kit/icons.h"
#include "panels/kit/kitx.h"
#include "panels/kit/marks.h"
#include "panels/theme/theme.h"

namespace {

// Setup happens once, outside the timed loop. Taking the painter as a template parameter lets its
// call be inlined, so the figures hold no type-erased call.
template <class Draw>
void frames(benchmark::State& state, Draw draw) {
    ImGuiContext* ctx = ImGui::CreateContext();
    panels::theme::apply(ctx);
    // CreateContext makes the new context current only when none is set, so it is selected
    // explicitly before any call that relies on the current one.
    ImGui::SetCurrentContext(ctx);
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels builds the font atlas, which no renderer backend does here; the pixels
    // themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.0f / 60.0f;
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        ImDrawList* list = ImGui::GetWindowDrawList();
        draw(list);
        benchmark::DoNotOptimize(list->VtxBuffer.Size);
        ImGui::End();
        // EndFrame closes the frame without Render, so the timing leaves out the assembly of final
        // draw data.
        ImGui::EndFrame();
    }
    ImGui::DestroyContext(ctx);
}

void BM_KitAllIcons24(benchmark::State& state) {
    frames(state, [](ImDrawList* list) {
        for (int code = 0; code < panels::icons::kIconCount; ++code) {
            // Fourteen icons to a row on a 30-pixel pitch, 6 pixels apart. The division is done on
            // integers: code 17 lands in column 3 of row 1, at x 90, y 30.
            const float x = float(code % 14) * 30, y = float(code / 14) * 30;
            panels::icons::draw(list, {x, y, x + 24, y + 24}, panels::icons::Icon(code), panels::theme::kText);
        }
    });
    state.SetItemsProcessed(state.iterations() * panels::icons::kIconCount);
}
BENCHMARK(BM_KitAllIcons24)->Unit(benchmark::kMicrosecond);

void BM_KitSorvaVector96(benchmark::State& state) {
    frames(state, [](ImDrawList* list) { panels::sorva_mark::vector(list, {0, 0, 96, 96}); });
}
BENCHMARK(BM_KitSorvaVector96)->Unit(benchmark::kMicrosecond);

void BM_KitFreqGrid600(benchmark::State& state) {
    frames(state, [](ImDrawList* list) { panels::kitx::FreqAxis{{0, 0, 600, 110}, 20, 20000}.grid(list); });
}
BENCHMARK(BM_KitFreqGrid600)->Unit(benchmark::kMicrosecond);

}  // namespace
