#include "panels/host/link.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <imgui.h>

extern char** environ;

namespace panels::host {
namespace {

// Started openers are reaped later, never waited for.
std::vector<pid_t> g_openers;

void reap() {
    for (std::size_t i = 0; i < g_openers.size();) {
        if (waitpid(g_openers[i], nullptr, WNOHANG) != 0) {
            g_openers[i] = g_openers.back();
            g_openers.pop_back();
        } else {
            ++i;
        }
    }
}

// How an opener starts: with the standard streams and no other descriptor of the host's (its files, sockets
// and devices stay with it, also those it opened without close-on-exec, and the browser the opener starts
// inherits none of them), no blocked signal and every signal at its default action, whatever the host's thread
// had set.
struct Spawn {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool have_actions = false, have_attributes = false, ok = false;

    Spawn() {
        have_actions = posix_spawn_file_actions_init(&actions) == 0;
        have_attributes = posix_spawnattr_init(&attributes) == 0;
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        ok = have_actions && have_attributes && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
             posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
             posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
             posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    ~Spawn() {
        if (have_attributes) posix_spawnattr_destroy(&attributes);
        if (have_actions) posix_spawn_file_actions_destroy(&actions);
    }
    Spawn(const Spawn&) = delete;
    Spawn& operator=(const Spawn&) = delete;
};

}  // namespace

core::Status open_url(std::string_view target) {
    reap();
    if (!(target.starts_with("https://") || target.starts_with("http://")))
        return core::error("Not a web address: " + std::string(target));
    std::string program = "xdg-open";
    std::string url(target);
    char* argv[] = {program.data(), url.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp reports a program that cannot be found or executed (glibc runs it in a vfork'ed child).
    const Spawn spawn;
    if (!spawn.ok || posix_spawnp(&pid, program.c_str(), &spawn.actions, &spawn.attributes, argv, environ) != 0)
        return core::error(no_opener_message(target));
    g_openers.push_back(pid);
    return core::Ok{};
}

std::string no_opener_message(std::string_view target) {
    return "No program to open links was found (install xdg-utils): " + std::string(target);
}

LinkShown link_label(float x, float y, Anchor anchor, std::string_view text, std::string_view id_salt,
                     theme::Rgb normal, theme::Rgb hover) {
    ImFont* face = theme::font(theme::Style::footer);
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const ImVec2 size = face->CalcTextSizeA(theme::point_size(face), 1e9f, 0.0f, begin, end);
    Rect r{x - anchor.x * size.x, y - anchor.y * size.y, 0, 0};
    r.x1 = r.x0 + size.x;
    r.y1 = r.y0 + size.y;

    ImGui::PushID("panel_link");
    ImGui::PushID(id_salt.data(), id_salt.data() + id_salt.size());
    const ImVec2 saved = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(r.x0 - 2, r.y0 - 2));
    const bool clicked = ImGui::InvisibleButton("link", ImVec2(size.x + 4, size.y + 4));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::SetCursorScreenPos(saved);
    ImGui::PopID();
    ImGui::PopID();

    ImDrawList* draw = ImGui::GetWindowDrawList();
    const theme::Rgb colour = hovered ? hover : normal;
    draw->AddText(face, theme::point_size(face), ImVec2(r.x0, r.y0), theme::packed(colour), begin, end);
    if (hovered) {
        const theme::Rgb under{std::uint8_t(hover.r * 153 / 255), std::uint8_t(hover.g * 153 / 255),
                               std::uint8_t(hover.b * 153 / 255), 153};
        draw->AddLine(ImVec2(r.x0, r.y1), ImVec2(r.x1, r.y1), theme::packed(under), 1.0f);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    return {r, clicked};
}

}  // namespace panels::host
