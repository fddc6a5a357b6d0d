#include "panels/kit/ui.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <imgui_internal.h>

#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "panels/theme/theme.h"

namespace panels::kit {
namespace {

// The stores live beside the contexts they belong to and go with them: a shutdown hook of the context
// removes its store.
struct ContextData {
    std::unordered_map<ImGuiID, std::any> values;
    std::unordered_set<ImGuiID> dragging;  // widgets whose press has turned into a drag
    double wake = std::numeric_limits<double>::infinity();  // the earliest pass asked for by wake_by
};
std::map<ImGuiContext*, std::unique_ptr<ContextData>>& registry() {
    static std::map<ImGuiContext*, std::unique_ptr<ContextData>> all;
    return all;
}

ContextData& data() {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    auto& all = registry();
    auto it = all.find(ctx);
    if (it != all.end()) return *it->second;
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = [](ImGuiContext* c, ImGuiContextHook*) { registry().erase(c); };
    ImGui::AddContextHook(ctx, &hook);
    return *all.emplace(ctx, std::make_unique<ContextData>()).first->second;
}

Store g_store;  // stateless facade over the current context's data

}  // namespace

ImGuiID id_of(std::initializer_list<std::string_view> salt) {
    ImGuiID id = 0;
    bool first = true;
    for (std::string_view part : salt) {
        id = first ? (part.empty() ? ImGui::GetID("") : ImGui::GetID(part.data(), part.data() + part.size()))
                   : id_with(id, part);
        first = false;
    }
    return id;
}

// The toolkit reads a text of size 0 up to its terminating zero, which a view need not have.
ImGuiID id_with(ImGuiID base, std::string_view text) {
    return text.empty() ? ImHashStr("", 0, base) : ImHashStr(text.data(), text.size(), base);
}
ImGuiID id_with(ImGuiID base, int number) { return ImHashData(&number, sizeof number, base); }

Response interact(ImGuiID id, const Rect& rect, unsigned sense) {
    ImGuiContext& g = *GImGui;
    const ImRect bb(rect.x0, rect.y0, rect.x1, rect.y1);
    Response out;
    out.id = id;
    out.rect = rect;
    // Ids made here do not pass through the toolkit's GetID, which is what keeps an active id alive.
    ImGui::KeepAliveID(id);
    ImGui::ItemAdd(bb, id, nullptr, (sense & kFocus) ? ImGuiItemFlags_None : ImGuiItemFlags_NoNav);
    if (!(sense & (kClick | kDrag))) {
        out.hovered = ImGui::ItemHoverable(bb, id);
        return out;
    }
    const bool pressed = ImGui::ButtonBehavior(bb, id, &out.hovered, &out.held, ImGuiButtonFlags_PressedOnClickRelease);
    out.double_clicked = out.hovered && g.IO.MouseDoubleClicked[0];
    auto& dragging = data().dragging;
    const bool was_dragging = dragging.count(id) != 0;
    const float threshold = g.IO.MouseDragThreshold;
    const bool moving = (sense & kDrag) && g.ActiveId == id && g.IO.MouseDown[0] &&
                        g.IO.MouseDragMaxDistanceSqr[0] >= threshold * threshold;
    if (moving) {
        out.dragged = true;
        out.drag_started = !was_dragging;
        dragging.insert(id);
    } else if (was_dragging) {
        out.drag_stopped = true;
        dragging.erase(id);
    }
    out.clicked = pressed && !was_dragging && !out.dragged;
    out.focused = (sense & kFocus) && g.NavId == id && !g.NavDisableHighlight && g.NavWindow == g.CurrentWindow;
    return out;
}

Pointer pointer() {
    const ImGuiIO& io = ImGui::GetIO();
    Pointer p;
    if (ImGui::IsMousePosValid(&io.MousePos)) p.current = io.MousePos;
    if (io.MouseDown[0] || io.MouseReleased[0]) {
        if (ImGui::IsMousePosValid(&io.MouseClickedPos[0])) p.press = io.MouseClickedPos[0];
    }
    p.shift = io.KeyShift;
    return p;
}

double now() { return ImGui::GetTime(); }

void wake_by(double t) {
    double& wake = data().wake;
    wake = std::min(wake, t);
}

double take_wake() {
    double& wake = data().wake;
    return std::exchange(wake, std::numeric_limits<double>::infinity());
}

std::any* Store::find_any(ImGuiID id) {
    auto& values = data().values;
    const auto it = values.find(id);
    return it == values.end() ? nullptr : &it->second;
}
void Store::put_any(ImGuiID id, std::any value) { data().values[id] = std::move(value); }
void Store::remove(ImGuiID id) { data().values.erase(id); }
bool Store::contains(ImGuiID id) { return data().values.count(id) != 0; }

Store& store() { return g_store; }

void focus_ring(ImDrawList* dl, const Rect& r) {
    // Grown by 1.5 and stroked outside: the 1.5-point stroke's centre lies 0.75 further out.
    constexpr float grow = 1.5f + 0.75f;
    dl->AddRect(ImVec2(r.x0 - grow, r.y0 - grow), ImVec2(r.x1 + grow, r.y1 + grow),
                theme::packed(translucent(theme::kAccent, 0.75f)), 4.0f + 0.75f, 0, 1.5f);
}

void inner_border(ImDrawList* dl, const Rect& r, theme::Rgb c, float radius) {
    dl->AddRect(ImVec2(r.x0 + 0.5f, r.y0 + 0.5f), ImVec2(r.x1 - 0.5f, r.y1 - 0.5f), theme::packed(c), radius, 0, 1.0f);
}

}  // namespace panels::kit
