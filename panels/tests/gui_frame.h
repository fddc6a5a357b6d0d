// A toolkit context with the editors' theme and one full-size window, for drawing the amp panel's pieces into a
// draw list and scripting the pointer between frames. No renderer: nothing reaches OpenGL.
#pragma once

#include <imgui.h>

#include <cmath>
#include <functional>

#include "themed_context.h"

namespace panel_test {

class GuiFrame {
public:
    explicit GuiFrame(float width = 1280.0f, float height = 800.0f) : ctx_(themed_context()) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(width, height);
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        begin();
    }
    ~GuiFrame() {
        ImGui::End();
        ImGui::EndFrame();
        ImGui::DestroyContext(ctx_);
    }
    GuiFrame(const GuiFrame&) = delete;
    GuiFrame& operator=(const GuiFrame&) = delete;

    ImGuiContext* context() { return ctx_; }
    ImDrawList* painter() { return ImGui::GetWindowDrawList(); }

    // Ends this frame and starts the next with the pointer at (x, y), the primary button as given and the
    // wheel moved by `wheel` lines.
    void next(float x, float y, bool down = false, float wheel = 0.0f) {
        ImGui::End();
        ImGui::Render();
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        io.MouseDown[0] = down;
        io.MouseWheel = wheel;
        io.DeltaTime = 1.0f / 60.0f;
        begin();
    }
    // Runs `draw` in a frame with the pointer resting at (x, y), then presses and releases there, running it in
    // each frame; answers what `draw` reported in any of the frames.
    template <class Draw>
    void click(float x, float y, Draw draw) {
        next(x, y);
        draw();
        next(x, y);  // the window is hovered from this frame on
        draw();
        next(x, y, true);
        draw();
        next(x, y, false);
        draw();
    }

private:
    void begin() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("##test-panel", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBackground |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse);
    }
    ImGuiContext* ctx_;
};

// Vertices of a draw list from index `from` on whose colour (straight alpha) has the RGB of `colour` and an
// alpha above zero.
template <class Each>
void each_vertex(ImDrawList* p, int from, unsigned rgb, Each each) {
    for (int i = from; i < p->VtxBuffer.Size; ++i) {
        const ImDrawVert& v = p->VtxBuffer[i];
        const unsigned c = v.col;
        const unsigned got = (c & 0xFF) << 16 | ((c >> 8) & 0xFF) << 8 | ((c >> 16) & 0xFF);
        if (got == rgb && (c >> 24) != 0) each(v);
    }
}

inline int count_rgb(ImDrawList* p, int from, unsigned rgb) {
    int n = 0;
    each_vertex(p, from, rgb, [&](const ImDrawVert&) { ++n; });
    return n;
}

}  // namespace panel_test
