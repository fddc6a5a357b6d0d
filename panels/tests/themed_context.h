// A toolkit context with the editors' theme for the panel tests. The theme's faces are rasterised once per test
// process, into one font atlas that every such context shares: a fresh atlas per context costs about a tenth of
// a second in the sanitizer build, far more than the drawing of most tests, and the atlas is the same each time.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include "panels/theme/theme.h"

namespace panel_test {

// A new context, made current, with the theme's settings and style and the shared faces (built); the caller
// destroys it. Its fonts are the ones theme::apply would load: the model context below is themed by it.
inline ImGuiContext* themed_context() {
    static ImGuiContext* const model = [] {
        ImGuiContext* saved = ImGui::GetCurrentContext();
        ImGuiContext* c = ImGui::CreateContext();
        panels::theme::apply(c);
        ImGui::GetIO().Fonts->Build();
        ImGui::SetCurrentContext(saved);
        return c;
    }();
    ImGuiContext* ctx = ImGui::CreateContext(model->IO.Fonts);
    ctx->IO = model->IO;
    ctx->Style = model->Style;
    ImGui::SetCurrentContext(ctx);
    return ctx;
}

}  // namespace panel_test
