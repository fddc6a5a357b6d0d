/*
 * Runs a plug-in's panel on an OpenGL surface that can come and go, while the toolkit context and
 * the panel's state stay. frame_at() drives it: queued input and finished work go in, the panel
 * body and footer build draw data, and the parts that differ from the kept picture are drawn. Work
 * is saved at two points: idle() skips the whole pass while the watched state repeats, and the
 * damage check skips drawing when a pass yields the same picture. Setting redraw_ overrides both,
 * as a new surface, size or font scale requires.
 */
#include "gui/editor.h"
#include "gui/dravi_body.h"
#include "gui/gravlok_body.h"
#include "gui/pruv_body.h"
#include "gui/toskel_body.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "dsp/registry.h"
#include "panels/kit/ui.h"

namespace gui {
namespace {

using panels::theme::Rgb;

constexpr const char* kFooterLink = "made by Korvane, the free DAW";
constexpr float kFooterInset = 16.0f;
// A wake time below this is a real request; infinity leaves the planned wake-up alone.
constexpr double kNever = std::numeric_limits<double>::infinity();

// Binds the editor's context for a scope and restores the one that was current.
class ContextScope {
public:
    // The current context is global to the toolkit, so other users of it in the process must find
    // theirs again. The destructor sees to that on early returns as well.
    explicit ContextScope(ImGuiContext* ctx) : saved_(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(ctx); }
    ~ContextScope() { ImGui::SetCurrentContext(saved_); }

private:
    ImGuiContext* saved_;
};

// Overwrites all four states from the event, so a modifier whose release never arrived is put
// right by the next event that carries modifiers.
void set_modifiers(ImGuiIO& io, const Modifiers& m) {
    io.KeyShift = m.shift;
    io.KeyCtrl = m.ctrl;
    io.KeyAlt = m.alt;
    io.KeySuper = m.command;
}

// The GL version of the current context as major * 10 + minor; 0 when it cannot be read.
int gl_version() {
    // The zeros matter: a context older than 3.0 does not know these queries and leaves the
    // variables as they are. Version 3.3 comes back as 33.
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    return major * 10 + minor;
}

}  // namespace

// An unknown id, a vocoder and a plug-in without a panel of its own all end up at dravi.
PanelKind panel_of(std::string_view id) noexcept {
    const dsp::BuiltinInfo* info = dsp::builtin_info(id);
    switch (info ? info->editor.panel : dsp::Panel::none) {
        case dsp::Panel::toskel: return PanelKind::toskel;
        case dsp::Panel::gravlok: return PanelKind::gravlok;
        case dsp::Panel::pruv: return PanelKind::pruv;
        case dsp::Panel::vocoder:
        case dsp::Panel::none: break;
    }
    return PanelKind::dravi;
}

PanelColours colours_of(PanelKind panel) noexcept {
    switch (panel) {
        case PanelKind::dravi: return {{7, 10, 18}, {26, 34, 51}, {140, 151, 171}, {230, 234, 242}};
        case PanelKind::gravlok: return {{25, 27, 30}, {44, 48, 53}, {110, 117, 127}, {217, 220, 225}};
        case PanelKind::toskel: return {{8, 9, 11}, {26, 29, 34}, {88, 95, 105}, {228, 233, 238}};
        case PanelKind::pruv: return {{11, 13, 16}, {32, 37, 45}, {90, 98, 110}, {236, 239, 242}};
    }
    return {};
}

// Gives at least one pixel: 0.4 points at scale 1 rounds to 0 and becomes 1, while 100.5 points at
// 1.5 is 150.75 and becomes 151.
std::uint32_t pixels_of(float points, float scale) noexcept {
    const double v = std::round(double(points) * double(scale));  // halves away from zero
    if (!(v >= 1.0)) return 1;  // negative, zero and NaN
    // Converting a double beyond the integer's range is undefined, so large values stop at the
    // maximum first.
    return v >= 4294967295.0 ? 0xFFFFFFFFu : std::uint32_t(v);
}

Editor::Editor(plugin::Instance& inst) : inst_(inst), panel_(panel_of(inst.row().id_word)) {
    // Creating a context can change which one is current, so the caller's is put back once the
    // setup is done.
    ImGuiContext* saved = ImGui::GetCurrentContext();
    ctx_ = ImGui::CreateContext();
    panels::theme::apply(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    // Named keys live past the ASCII range of the key array; letters keep their upper-case codes.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = kNamedKeyBase + k;
    io.KeyMap[ImGuiKey_A] = 'A';
    io.KeyMap[ImGuiKey_C] = 'C';
    io.KeyMap[ImGuiKey_V] = 'V';
    io.KeyMap[ImGuiKey_X] = 'X';
    io.KeyMap[ImGuiKey_Y] = 'Y';
    io.KeyMap[ImGuiKey_Z] = 'Z';
    // With this off the toolkit takes Ctrl, not Super, for its shortcuts, on macOS too.
    io.ConfigMacOSXBehaviors = false;
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    ImGui::SetCurrentContext(saved);
    if (panel_ == PanelKind::toskel) body_ = toskel_body(host_);
    if (panel_ == PanelKind::gravlok) {
        // The body and the watch get the same state object, so the hash can follow what the body
        // changes.
        auto ui = std::make_shared<panels::gravlok::GravlokUi>();
        body_ = gravlok_body(host_, ui);
        watch_ = gravlok_watch(ui);
    }
    if (panel_ == PanelKind::pruv) body_ = pruv_body(host_, hovered_), watch_ = pruv_watch();
    if (panel_ == PanelKind::dravi) body_ = dravi_body(), watch_ = dravi_watch();
}

Editor::~Editor() {
    // The order matters: the workers end while the state they were started from still exists, and
    // the renderer shuts down while its toolkit context does.
    host_.workers.join_all();
    drop_gl();
    ImGui::DestroyContext(ctx_);
}

// The new surface is tested before the old one is given up, so a failed early check leaves the
// editor drawing where it was. A failure after drop_gl() leaves it with no surface, and frame_at()
// then does nothing.
core::Status Editor::attach(std::unique_ptr<GlSurface> surface, std::uint32_t width, std::uint32_t height) {
    if (!surface) return core::error("device: no surface");
    if (!surface->make_current()) return core::error("device: the OpenGL context cannot be made current");
    if (const int version = gl_version(); version < 33)
        return core::error("device: OpenGL 3.3 is needed, the context offers " + std::to_string(version / 10) + "." +
                           std::to_string(version % 10));
    drop_gl();
    // Dropping the old surface may have made its context current, so the new one is bound again
    // before the renderer starts on it.
    if (!surface->make_current()) return core::error("device: the OpenGL context cannot be made current");
    ContextScope scope(ctx_);
    if (!ImGui_ImplOpenGL3_Init("#version 330")) return core::error("device: the toolkit's renderer did not start");
    panels::marks::install(&textures_);
    pixel_w_ = std::max<std::uint32_t>(width, 1);
    pixel_h_ = std::max<std::uint32_t>(height, 1);
    surface->resize(pixel_w_, pixel_h_);
    surface_ = std::move(surface);
    redraw_ = true;
    return core::Ok{};
}

// Does nothing without a surface, so detach() followed by the destructor is fine. The surface is
// released last, because deleting textures and renderer objects needs its context.
void Editor::drop_gl() {
    if (!surface_) return;
    if (surface_->make_current()) {
        ContextScope scope(ctx_);
        panels::marks::release();  // the pictures' textures go with the OpenGL state; a new one decodes them again
        ImGui_ImplOpenGL3_Shutdown();
    } else {
        // The textures went with a context that cannot be reached: forget them without touching OpenGL.
        ContextScope scope(ctx_);
        textures_.set_reachable(false);
        panels::marks::release();
        // The same store is installed again by the next attach(), so it must not stay marked as
        // unreachable.
        textures_.set_reachable(true);
    }
    surface_.reset();
}

// Settles what only later frames would have finished, since none run without a surface: open
// gestures are ended so the host does not see a control held for good, and pending note-offs go
// out now, whatever their time, so no note hangs.
void Editor::detach() {
    PlugHost host(inst_, host_, nullptr, host_.seconds());
    if (!host_.gestures.empty()) {
        host.end_all();
        inst_.request_flush();
    }
    inst_.pump_edits(true);
    for (const NoteOff& n : host_.note_offs) inst_.push_gui(rt::GuiEv::note_off(n.key));
    host_.note_offs.clear();
    drop_gl();
}

// Handles one dialog at a time. While one is open a new request waits in host_.dialog; once the
// answer is in, the same call goes on to start the waiting one.
void Editor::run_dialog() {
    if (dialog_) {
        auto answer = dialog_->poll();
        if (!answer) return;
        dialog_.reset();
        host_.dialog_answer(dialog_key_, *answer);
    }
    std::optional<PendingDialog> pending = std::move(host_.dialog);
    // Moving out of an optional leaves it engaged, so without this reset the same dialog would
    // open again.
    host_.dialog.reset();
    if (!pending) return;
    dialog_key_ = pending->key;
    if (auto started = panels::host::file_dialog(pending->title, pending->filter, pending->extensions)) {
        dialog_.emplace(std::move(*started));
        return;
    }
    const std::string text = panels::host::no_dialog_message(pending->drop);
    host_.status = StatusLine{text, true, host_.seconds()};
    // The asker gets an error under its own key, as it would get an answer, so it is not left
    // waiting. The raised delivery count changes watched() and so brings on a pass.
    host_.replies.insert_or_assign(dialog_key_, panels::host::Answer(core::error(text)));
    ++host_.deliveries;
}

void Editor::feed_input(float width, float height, float scale, double now) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    // The toolkit needs a positive time step, so a clock that stands still or runs backwards
    // counts as 0.1 ms.
    io.DeltaTime = float(std::max(now - last_time_, 1e-4));
    last_time_ = now;
    // Wheel events add up within one frame, so the sums start from zero.
    io.MouseWheel = 0.0f;
    io.MouseWheelH = 0.0f;

    // The toolkit reads states, not events: a press and a release of one button (or key) inside one frame
    // would cancel out, so the second change of anything waits for the next frame with what follows it.
    bool button_changed[3] = {false, false, false};
    std::vector<int> keys_changed;
    std::size_t used = 0;
    for (; used < events_.size(); ++used) {
        const InputEvent& e = events_[used];
        bool stop = false;
        switch (e.kind) {
            case InputEvent::Kind::pointer_moved: io.MousePos = ImVec2(e.x, e.y); break;
            // This position is the toolkit's mark for having no pointer, which ends any hover.
            case InputEvent::Kind::pointer_gone: io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX); break;
            case InputEvent::Kind::button: {
                const int b = int(e.button);
                // For press, release, move in the queue, this frame takes the press and stops; the
                // next starts with the release and goes on to the move.
                if (button_changed[b]) {
                    stop = true;
                    break;
                }
                button_changed[b] = true;
                // The button event carries its own position, so a click lands in the right place
                // even if no move came before it.
                io.MousePos = ImVec2(e.x, e.y);
                io.MouseDown[b] = e.pressed;
                set_modifiers(io, e.mods);
                break;
            }
            case InputEvent::Kind::wheel:
                // Events not counted in lines are divided by 20, so 60 units scroll as far as 3
                // lines.
                io.MouseWheelH += e.lines ? e.x : e.x / 20.0f;
                io.MouseWheel += e.lines ? e.y : e.y / 20.0f;
                set_modifiers(io, e.mods);
                break;
            case InputEvent::Kind::key:
                // A key outside the toolkit's array is dropped, not left in the queue.
                if (e.key < 0 || e.key >= int(IM_ARRAYSIZE(io.KeysDown))) break;
                if (std::find(keys_changed.begin(), keys_changed.end(), e.key) != keys_changed.end()) {
                    stop = true;
                    break;
                }
                keys_changed.push_back(e.key);
                io.KeysDown[e.key] = e.pressed;
                set_modifiers(io, e.mods);
                break;
            case InputEvent::Kind::text: io.AddInputCharactersUTF8(e.text.c_str()); break;
            case InputEvent::Kind::modifiers: set_modifiers(io, e.mods); break;
        }
        if (stop) break;
    }
    // Events left over keep the queue filled, which stops idle() from skipping the frame they wait
    // for.
    events_.erase(events_.begin(), events_.begin() + std::ptrdiff_t(used));
}

// Hashes the state a pass reads that can change without an input event. Relaxed loads are enough:
// each value is compared on its own, and a change missed in this call shows in the next.
std::uint64_t Editor::watched() {
    std::uint64_t h = watch_mix(inst_.edit_count(), host_.deliveries);
    for (const std::atomic<double>& v : inst_.shared().values())
        h = watch_mix(h, std::bit_cast<std::uint64_t>(v.load(std::memory_order_relaxed)));
    if (const auto& s = host_.status)
        h = watch_mix(watch_mix(watch_mix(h, std::bit_cast<std::uint64_t>(s->at)), s->is_error),
                      std::hash<std::string_view>{}(s->text));
    // The bits of 0.0 are 0, so using 1 for no drop keeps that apart from a drop at time zero.
    h = watch_mix(h, host_.dropped ? std::bit_cast<std::uint64_t>(host_.dropped->at) : 1);
    h = watch_mix(watch_mix(h, host_.note_offs.size()), host_.replies.size());
    h = watch_mix(h, host_.dialog.has_value());
    if (watch_) h = watch_mix(h, watch_(inst_.shared().tap().get()));
    return h;
}

// A single reason is enough to run a pass. The cheap comparisons come first and the hash over all
// the watched state last. A clock that went backwards also forces a pass, as the planned times no
// longer fit it.
bool Editor::idle(float width, float height, float scale, double now) {
    if (settled_ < kSettlingPasses || redraw_ || !events_.empty() || now >= wake_at_ || now < last_time_) return false;
    if (width != last_width_ || height != last_height_ || scale != last_scale_ || hovered_ != last_hovered_) return false;
    if (host_.requests && host_.requests->waiting()) return false;
    return watched() == watched_;
}

// Counts quiet passes in a row, up to the number idle() asks for; one pass that is not quiet
// starts again from 0. It then sets the time by which a pass must run even if nothing changes, the
// earliest of several deadlines.
void Editor::settle(bool quiet, double now) {
    const ImGuiIO& io = ImGui::GetIO();
    const auto held = [](const auto& keys) { return std::any_of(std::begin(keys), std::end(keys), [](bool d) { return d; }); };
    // Held buttons and keys repeat and drag, a held or typed-into widget moves with time (a blinking cursor).
    quiet = quiet && !held(io.MouseDown) && !held(io.KeysDown) && !ImGui::IsAnyItemActive() && !io.WantTextInput;
    settled_ = quiet ? std::min(settled_ + 1, kSettlingPasses) : 0;
    wake_at_ = now + kIdlePassSeconds;
    for (const NoteOff& n : host_.note_offs) wake_at_ = std::min(wake_at_, n.off_at);
    if (host_.dropped) wake_at_ = std::min(wake_at_, host_.dropped->at + kDropSeconds);
    // Only a line still showing sets a deadline. An expired one would put wake_at_ in the past and
    // keep the editor from ever idling.
    if (host_.status && now - host_.status->at < kStatusSeconds) wake_at_ = std::min(wake_at_, host_.status->at + kStatusSeconds);
    // What the panel said changes by itself, on the toolkit's clock.
    if (const double wake = panels::kit::take_wake(); wake < kNever)
        wake_at_ = std::min(wake_at_, now + (wake - ImGui::GetTime()));
}

void Editor::frame_at(float width, float height, float scale, double now) {
    if (!surface_) return;
    if (idle(width, height, scale, now)) {
        // Nothing a pass reads has changed: the surface shows what it would draw.
        ++frames_;
        // Edits still move along while the interface itself is skipped.
        inst_.pump_edits(false);
        return;
    }
    if (!surface_->make_current()) return;
    ContextScope scope(ctx_);
    // Taken before the pass, so whatever changes during it, by the panel or another thread,
    // differs from this value at the next frame and brings another pass.
    watched_ = watched();
    last_width_ = width, last_height_ = height, last_scale_ = scale;
    if (last_hovered_ != hovered_) last_hovered_ = hovered_;

    const std::uint32_t w = pixels_of(width, scale), h = pixels_of(height, scale);
    if (w != pixel_w_ || h != pixel_h_) {
        pixel_w_ = w;
        pixel_h_ = h;
        surface_->resize(w, h);
        redraw_ = true;
    }
    if (scale > 0.0f && scale != font_scale_) {
        // Text is rasterised for the screen's density; the renderer's font texture follows.
        panels::theme::load_fonts(scale);
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
        font_scale_ = scale;
        redraw_ = true;
    }
    // Read here because feed_input() empties the queue.
    const bool input = !events_.empty();
    feed_input(width, height, scale, now);

    inst_.pump_edits(false);
    std::vector<Done> done;
    if (host_.requests) {
        done = host_.requests->take_all();
        host_.workers.reap();
    }
    for (std::size_t i = 0; i < host_.note_offs.size();) {
        if (host_.note_offs[i].off_at <= now) {
            inst_.push_gui(rt::GuiEv::note_off(host_.note_offs[i].key));
            // The last entry fills the gap and the index stays, so the entry moved in is tested
            // too. The order of the list is not kept.
            host_.note_offs[i] = host_.note_offs.back();
            host_.note_offs.pop_back();
        } else {
            ++i;
        }
    }
    if (host_.dropped && drop_expired(*host_.dropped, now)) host_.dropped.reset();

    PlugHost host(inst_, host_, inst_.shared().tap(), now);
    for (Done& d : done) {
        // take() must see the value before the next line moves the result away. A later result
        // under the same key replaces the earlier one.
        if (d.result.ok()) host.take(d.name, d.before, d.after, d.result.value());
        host_.replies.insert_or_assign(std::move(d.key), std::move(d.result));
    }

    // The renderer goes first, since it creates the font texture and shaders if they do not exist
    // yet.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    ui_pass(host, width, height, now);
    ImGui::Render();

    const ImGuiIO& io = ImGui::GetIO();
    // With no button down no drag can be going on, so this closes gestures whose widget
    // disappeared before it could end them.
    if (!std::any_of(std::begin(io.MouseDown), std::end(io.MouseDown), [](bool down) { return down; })) host.end_all();
    if (host.dirty()) inst_.request_flush();
    cursor_ = Cursor(ImGui::GetMouseCursor());
    wants_keyboard_ = io.WantCaptureKeyboard || io.WantTextInput;

    ++frames_;
    ++passes_;
    // A frame that would draw exactly what the surface shows is not drawn, whether or not the surface keeps its
    // pixels. Anything that moves (meters, animations, the pointer's hover, edits) changes the drawing.
    ImDrawData& data = *ImGui::GetDrawData();
    damage_.measure(data, width, height);
    // Without a kept picture changed() returns the whole view.
    if (redraw_) damage_.forget();
    std::vector<panels::host::Rect> parts = damage_.changed();
    settle(parts.empty() && !input && done.empty() && !host.dirty(), now);
    if (parts.empty()) return;
    // Only what plays moved: it waits for its turn, and the next frame draws whatever is newest then. A turn
    // comes a little early rather than a whole timer tick late, so a 60 Hz timer draws every other tick.
    constexpr double kPeriod = 1.0 / kMovingFramesPerSecond, kEarly = kPeriod / 8.0;
    // Returning before keep() leaves the kept picture equal to what was last drawn, so the skipped
    // change is still found next time. At 30 moving frames a second the period is 33.3 ms and a
    // frame may come 4.2 ms early.
    if (!redraw_ && !input && done.empty() && now < next_moving_ - kEarly) return;
    // On time, turns keep a steady beat from the last one. After a pause the count restarts near
    // now, so missed turns are not made up in a burst.
    next_moving_ = std::max(next_moving_, now - kEarly) + kPeriod;
    redraw_ = false;
    damage_.keep();
    // A surface that does not keep its pixels holds no picture to draw parts into: the whole view is drawn.
    if (!surface_->keeps_pixels()) parts = {panels::host::Rect{0.0f, 0.0f, width, height}};
    draw_parts(data, parts, scale);
    ++drawn_;
}

// Clears and draws each part on its own, by narrowing the draw data's clip rectangles for a while;
// they are put back before it returns.
void Editor::draw_parts(ImDrawData& data, const std::vector<panels::host::Rect>& parts, float scale) {
    const Rgb fill = colours_of(panel_).fill;
    glBindFramebuffer(GL_FRAMEBUFFER, surface_->framebuffer());
    glViewport(0, 0, GLsizei(pixel_w_), GLsizei(pixel_h_));
    glClearColor(fill.r / 255.0f, fill.g / 255.0f, fill.b / 255.0f, 1.0f);
    // Each part: its pixels cleared and every command drawn clipped to it (the renderer takes the commands'
    // clip rectangles as its scissor), so the part shows what a whole frame would show there.
    std::vector<ImVec4> clips;
    for (int l = 0; l < data.CmdListsCount; ++l)
        for (const ImDrawCmd& c : data.CmdLists[l]->CmdBuffer) clips.push_back(c.ClipRect);
    // Starts inside out, so the first part drawn sets all four edges. If none is drawn, the test
    // at the end falls through to present().
    std::uint32_t px0 = pixel_w_, py0 = pixel_h_, px1 = 0, py1 = 0;
    float area = 0.0f;
    for (const panels::host::Rect& r : parts) {
        const auto px = [scale](float points, std::uint32_t most) {
            return std::uint32_t(std::clamp(std::round(points * scale), 0.0f, float(most)));
        };
        // Shared edges round alike, so neighbouring parts meet without a gap: at scale 1.5, 32 to
        // 64 points become pixels 48 to 96.
        const std::uint32_t x0 = px(r.x0, pixel_w_), y0 = px(r.y0, pixel_h_), x1 = px(r.x1, pixel_w_), y1 = px(r.y1, pixel_h_);
        if (x1 <= x0 || y1 <= y0) continue;
        glEnable(GL_SCISSOR_TEST);
        // OpenGL counts rows from the bottom. In a view 600 pixels high, rows 48 to 96 from the
        // top start at 504. The clear obeys this box, not the clip rectangles.
        glScissor(GLint(x0), GLint(pixel_h_ - y1), GLsizei(x1 - x0), GLsizei(y1 - y0));
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        std::size_t k = 0;
        for (int l = 0; l < data.CmdListsCount; ++l)
            for (ImDrawCmd& c : data.CmdLists[l]->CmdBuffer) {
                const ImVec4& o = clips[k++];
                // Cuts the saved rectangle, not the current one, which still holds the previous
                // part's cut; otherwise the second of two separate parts would come out empty.
                c.ClipRect = ImVec4(std::max(o.x, r.x0), std::max(o.y, r.y0), std::min(o.z, r.x1), std::min(o.w, r.y1));
            }
        ImGui_ImplOpenGL3_RenderDrawData(&data);
        px0 = std::min(px0, x0), py0 = std::min(py0, y0), px1 = std::max(px1, x1), py1 = std::max(py1, y1);
        area += float(x1 - x0) * float(y1 - y0);
    }
    std::size_t k = 0;
    for (int l = 0; l < data.CmdListsCount; ++l)
        for (ImDrawCmd& c : data.CmdLists[l]->CmdBuffer) c.ClipRect = clips[k++];
    drawn_share_ = area / (float(pixel_w_) * float(pixel_h_));
    // One box around all parts is presented, with rows counted from the top here. A box as large
    // as the view takes the plain path.
    if (px1 > px0 && py1 > py0 && (px1 - px0 < pixel_w_ || py1 - py0 < pixel_h_))
        surface_->present_part(px0, py0, px1 - px0, py1 - py0);
    else
        surface_->present();
}

void Editor::ui_pass(PlugHost& host, float width, float height, double now) {
    const PanelColours c = colours_of(panel_);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("##korvane-panel", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoScrollWithMouse);
    // The window has taken the three values in Begin, so they are popped before the body runs and
    // its own windows keep the theme's style.
    ImGui::PopStyleVar(3);

    const float bottom = height;
    // A view lower than the footer leaves the panel a height of 0, never a negative one.
    const panels::host::Rect area{0.0f, 0.0f, width, std::max(0.0f, bottom - kFooterHeight)};
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The window has no background, so other panels stand on the cleared fill colour; this one
    // gets its own.
    if (panel_ == PanelKind::gravlok)
        draw->AddRectFilled(ImVec2(area.x0, area.y0), ImVec2(area.x1, area.y1), panels::theme::packed(panels::theme::kPanel));
    if (panel_ != PanelKind::dravi) host.refresh();
    if (body_) {
        ImGui::SetCursorScreenPos(ImVec2(area.x0, area.y0));
        // Intersects with the clip already set, so the body cannot paint over the footer strip.
        ImGui::PushClipRect(ImVec2(area.x0, area.y0), ImVec2(area.x1, area.y1), true);
        body_(host, area);
        ImGui::PopClipRect();
    }

    // Footer: fill, rule, status line, maker link.
    const float top = bottom - kFooterHeight;
    const float mid = (top + bottom) / 2.0f;
    draw->AddRectFilled(ImVec2(0, top), ImVec2(width, bottom), panels::theme::packed(c.fill));
    // The rule's centre sits half a point below the strip's top; the painter adds that half point to lines
    // itself, so the 1-point rule covers exactly the strip's first row.
    draw->AddLine(ImVec2(kFooterInset, top), ImVec2(width - kFooterInset, top), panels::theme::packed(c.line), 1.0f);
    if (const auto& s = host_.status; status_shows(s, now)) {
        ImFont* face = panels::theme::font(panels::theme::Style::footer);
        // The huge width limit keeps the text on one line; its height then centres it on mid.
        const ImVec2 size = face->CalcTextSizeA(panels::theme::point_size(face), 1e9f, 0.0f, s->text.c_str());
        draw->AddText(face, panels::theme::point_size(face), ImVec2(kFooterInset, mid - size.y / 2.0f),
                      panels::theme::packed(s->is_error ? kStatusError : c.text), s->text.c_str());
    }
    panels::host::link(host, width - kFooterInset, mid, {1.0f, 0.5f}, kFooterLink, KORVANE_MAKER_URL, "footer", c.text,
                       c.highlight);
    ImGui::End();
}

}  // namespace gui
