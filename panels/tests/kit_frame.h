// A toolkit frame without a renderer for the kit's draw-list tests: a context with the theme and a built font
// atlas, one full-size window, and helpers that read back what a painter call added.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "themed_context.h"

namespace kit_test {

class Frame {
public:
    // Anti-aliasing off by default: shapes then keep their exact points and one colour per vertex.
    explicit Frame(bool anti_aliased = false) : saved_(ImGui::GetCurrentContext()) {
        ctx_ = panel_test::themed_context();
        ImGuiIO& io = ImGui::GetIO();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.DisplaySize = ImVec2(1200, 800);
        io.DeltaTime = 1.0f / 60.0f;
        anti_aliased_ = anti_aliased;
        begin();
    }
    ~Frame() {
        end();
        ImGui::DestroyContext(ctx_);
        ImGui::SetCurrentContext(saved_);
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    ImDrawList* draw() { return draw_; }
    ImGuiContext* context() { return ctx_; }

    // Ends this frame and starts the next one (the draw list starts empty again).
    void next() {
        end();
        begin();
    }

    // Where the draw list stands now; the vertices added since a mark.
    std::size_t mark() const { return std::size_t(draw_->VtxBuffer.Size); }
    std::vector<ImDrawVert> since(std::size_t mark) const {
        return std::vector<ImDrawVert>(draw_->VtxBuffer.Data + mark, draw_->VtxBuffer.Data + draw_->VtxBuffer.Size);
    }

private:
    void begin() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("##kit", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        draw_ = ImGui::GetWindowDrawList();
        if (!anti_aliased_) draw_->Flags &= ~(ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AntiAliasedLines |
                                              ImDrawListFlags_AntiAliasedLinesUseTex);
    }
    void end() {
        ImGui::End();
        ImGui::EndFrame();
    }

    ImGuiContext* saved_;
    ImGuiContext* ctx_ = nullptr;
    ImDrawList* draw_ = nullptr;
    bool anti_aliased_ = false;
};

struct Box {
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    bool empty() const { return x0 > x1; }
};

inline Box bounds(const std::vector<ImDrawVert>& v) {
    Box b;
    for (const ImDrawVert& p : v) {
        b.x0 = std::min(b.x0, p.pos.x);
        b.y0 = std::min(b.y0, p.pos.y);
        b.x1 = std::max(b.x1, p.pos.x);
        b.y1 = std::max(b.y1, p.pos.y);
    }
    return b;
}

// The packed colour without its alpha.
inline std::uint32_t rgb_of(ImU32 c) { return c & 0x00FFFFFFu; }
inline std::uint32_t rgb_of(panels::theme::Rgb c) { return rgb_of(panels::theme::packed(c)); }

inline int count_colour(const std::vector<ImDrawVert>& v, panels::theme::Rgb c) {
    return int(std::count_if(v.begin(), v.end(), [&](const ImDrawVert& p) { return rgb_of(p.col) == rgb_of(c); }));
}

}  // namespace kit_test
