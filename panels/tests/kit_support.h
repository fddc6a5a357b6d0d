// A toolkit context without a display for the kit's tests: the theme's fonts built, frames stepped by a given
// time with a scripted pointer, one full-size window to draw in; a panel host that records what a panel does;
// real parameter rows by plug-in and key.
#pragma once

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dsp/processor.h"
#include "dsp/registry.h"
#include "panels/host/panel_host.h"
#include "panels/theme/theme.h"
#include "themed_context.h"

namespace kit_test {

struct Gui {
    ImGuiContext* ctx = nullptr;

    explicit Gui(bool antialias = true) {
        ctx = panel_test::themed_context();
        unsigned char* px = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(800, 600);
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        if (!antialias) {
            // Plain geometry: a polyline of n points is n - 1 quads of 4 vertices in its colour.
            ImGuiStyle& s = ImGui::GetStyle();
            s.AntiAliasedLines = s.AntiAliasedLinesUseTex = s.AntiAliasedFill = false;
        }
    }
    ~Gui() { ImGui::DestroyContext(ctx); }
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    ImGuiIO& io() { return ImGui::GetIO(); }
    void pointer(float x, float y, bool down, bool shift = false) {
        io().MousePos = ImVec2(x, y);
        io().MouseDown[0] = down;
        io().KeyShift = shift;
    }

    // One frame `dt` seconds after the last, with body drawing inside a full-size window.
    void frame(double dt, const std::function<void()>& body) {
        ImGui::SetCurrentContext(ctx);
        io().DeltaTime = float(dt);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io().DisplaySize);
        ImGui::Begin("panel", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBackground);
        body();
        ImGui::End();
        ImGui::Render();
    }
    double time() const { return ctx->Time; }
};

// The vertices a call adds to the window's draw list.
inline std::vector<ImDrawVert> vertices_of(const std::function<void()>& draw) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int from = dl->VtxBuffer.Size;
    draw();
    return std::vector<ImDrawVert>(dl->VtxBuffer.Data + from, dl->VtxBuffer.Data + dl->VtxBuffer.Size);
}

// Consecutive vertices of one colour: one painted shape each (neighbours of one colour merge).
struct Shape {
    ImU32 colour;
    int count;
};
inline std::vector<Shape> runs_of(const std::vector<ImDrawVert>& v) {
    std::vector<Shape> out;
    for (const ImDrawVert& x : v) {
        if (out.empty() || out.back().colour != x.col)
            out.push_back({x.col, 1});
        else
            ++out.back().count;
    }
    return out;
}

inline ImU32 u32(panels::theme::Rgb c) { return panels::theme::packed(c); }

// A row of a built-in record; fails the test when it is missing.
inline const dsp::ParamSpec& row(std::string_view plugin, std::string_view key) {
    const dsp::BuiltinInfo* info = dsp::builtin_info(plugin);
    if (info)
        for (const dsp::ParamSpec& r : info->params)
            if (r.name == key) return r;
    ADD_FAILURE() << "no row " << plugin << "/" << key;
    static const dsp::ParamSpec none{};
    return none;
}

// A panel host that keeps values per key and writes down every begin, send and end.
class RecordingHost : public panels::host::Provided<RecordingHost> {
public:
    struct Call {
        std::string what;  // "begin", "send", "end"
        std::vector<panels::host::Edit> edits;
        std::optional<std::string> gesture;
        double at = 0.0;
    };

    explicit RecordingHost(std::string plugin) : plugin_(std::move(plugin)) {}

    std::map<std::string, double, std::less<>> values;
    std::vector<Call> calls;
    // A host that snaps what it receives (0 = keeps values as sent).
    double step = 0.0;

    double model(std::string_view key) {
        const auto it = values.find(key);
        if (it != values.end()) return it->second;
        const dsp::ParamSpec* r = spec(key);
        return r ? r->def : 0.0;
    }
    void send(std::span<const panels::host::Edit> edits, std::optional<std::string> gesture = std::nullopt) {
        calls.push_back({"send", {edits.begin(), edits.end()}, gesture, ImGui::GetTime()});
        for (const auto& e : edits) values[e.key] = step > 0 ? std::round(e.value / step) * step : e.value;
    }
    void begin(std::string_view key) { calls.push_back({"begin", {{std::string(key), 0.0}}, {}, ImGui::GetTime()}); }
    void end(std::string_view key) { calls.push_back({"end", {{std::string(key), 0.0}}, {}, ImGui::GetTime()}); }
    void command(std::string_view, nlohmann::json) {}
    void request(std::string_view, std::string_view, nlohmann::json) {}
    std::optional<panels::host::Answer> reply(std::string_view) { return std::nullopt; }
    void pick_file(std::string_view, std::string_view, std::string_view, std::span<const std::string>,
                   std::string_view = {}) {}
    void status(std::string_view, bool) {}
    std::optional<std::vector<std::string>> pending_drop() { return std::nullopt; }
    void take_drop() {}
    std::shared_ptr<dsp::tap::FxTap> tap() { return nullptr; }
    double now() { return ImGui::GetTime(); }
    double sample_rate() { return 48000.0; }
    std::string_view plugin_id() const { return plugin_; }

    std::vector<Call> of(std::string_view what) const {
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.what == what) out.push_back(c);
        return out;
    }

private:
    std::string plugin_;
};
static_assert(panels::host::PanelHost<RecordingHost>);

}  // namespace kit_test
