/*
 * Keeps one texture cache per GUI context and draws embedded pictures from it. Painting looks up
 * the entry by its hashed cache id; on a miss it decodes the PNG through libpng, uploads the
 * pixels through the installed device and stores the outcome, success or failure, before drawing.
 * The cache functions act on whichever context is current, so the caller selects the context
 * first. A device has to be installed before a picture can appear and has to outlive the textures
 * made with it.
 */
#include "panels/kit/marks.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>

#include <imgui_internal.h>

#include "panels/kit/mark_pictures.h"

namespace panels::marks {
namespace {

// What one GUI context keeps: its device and its cache entries by the id of the cache id text.
struct ContextState {
    ImGuiContext* context = nullptr;
    // Borrowed, not owned. Each Texture holds its own copy of this pointer, so clearing it here
    // does not stop cached textures from calling the device when they die.
    Textures* device = nullptr;
    std::map<ImGuiID, Entry> entries;
};

// The states are held by pointer so that a reference from current() stays valid when another
// context's state makes the vector grow.
std::vector<std::unique_ptr<ContextState>>& states() {
    static std::vector<std::unique_ptr<ContextState>> all;
    return all;
}

std::atomic<std::uint64_t> g_decodes{0};

// Erasing a state destroys its entries, and a texture whose last handle was in the cache then
// calls its device's destroy.
void forget(ImGuiContext* ctx) {
    auto& all = states();
    all.erase(std::remove_if(all.begin(), all.end(), [&](const auto& s) { return s->context == ctx; }), all.end());
}

// The state of the current context, made (with a hook that drops it when the context shuts down) on first use.
ContextState& current() {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    for (auto& s : states())
        if (s->context == ctx) return *s;
    auto made = std::make_unique<ContextState>();
    made->context = ctx;
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    // The callback is a plain function pointer, so it captures nothing and gets the context as its
    // argument. Dropping the state also keeps a later context at the same address from inheriting
    // stale entries.
    hook.Callback = [](ImGuiContext* c, ImGuiContextHook*) {
        // Textures still cached go to their device now: a device is released before it goes.
        forget(c);
    };
    ImGui::AddContextHook(ctx, &hook);
    states().push_back(std::move(made));
    return *states().back();
}

ImGuiID id_of(std::string_view cache_id) { return ImHashStr(cache_id.data(), cache_id.size()); }

}  // namespace

void install(Textures* device) { current().device = device; }

// The state and its shutdown hook stay, so after another install the context starts with an empty
// cache and decodes its pictures again.
void release() {
    ContextState& s = current();
    s.entries.clear();  // the textures go while their device is still here
    s.device = nullptr;
}

std::optional<Decoded> decode(std::span<const std::uint8_t> png) {
    // Counted before parsing, so failed attempts are included.
    g_decodes.fetch_add(1, std::memory_order_relaxed);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
    // Set after the header is read and before the size is computed: it makes libpng convert to
    // four bytes per pixel, and PNG_IMAGE_SIZE depends on it. A 16 x 16 picture needs 1024 bytes.
    image.format = PNG_FORMAT_RGBA;
    Decoded out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    if (out.rgba.size() != std::size_t(out.width) * out.height * 4) return std::nullopt;
    return out;
}

std::uint64_t decode_count() noexcept { return g_decodes.load(std::memory_order_relaxed); }

bool paint_picture(ImDrawList* draw, const host::Rect& square, const Picture& picture) {
    ContextState& s = current();
    // Leaves before the cache is touched, so a paint without a device does not record the picture
    // as failed.
    if (!s.device) return false;
    std::optional<Entry> entry = lumo_mark::texture(picture.cache_id);
    if (!entry) {
        // Starts as a failed entry and stays one if either the decoding or the texture creation
        // fails.
        Entry made;
        if (auto pixels = decode(picture.png)) {
            const ImTextureID id = s.device->create(picture.texture_name, pixels->width, pixels->height,
                                                    pixels->rgba.data());
            if (id) made.texture = std::make_shared<const Texture>(s.device, id);
        }
        // Failures are stored too; otherwise a broken picture would be decoded again on every
        // frame.
        lumo_mark::texture(picture.cache_id, made);
        entry = std::move(made);
    }
    if (entry->failed()) return false;
    // The draw list keeps only the texture id, so the cache's handle has to keep the texture alive
    // until the frame is rendered. The white tint leaves the colours unchanged.
    draw->AddImage(entry->texture->id(), ImVec2(square.x0, square.y0), ImVec2(square.x1, square.y1), ImVec2(0, 0),
                   ImVec2(1, 1), IM_COL32_WHITE);
    return true;
}

const Picture& sorva_picture() {
    static const Picture p{"sorva-mark-texture", "sorva-mark", pictures::sorva()};
    return p;
}
const Picture& lumo_picture() {
    static const Picture p{"lumo-mark-texture", "lumo-mark", pictures::lumo()};
    return p;
}
const Picture& quorrel_picture() {
    static const Picture p{"quorrel-mark-texture", "quorrel-mark", pictures::quorrel()};
    return p;
}
const Picture& gravlok_picture() {
    static const Picture p{"gravlok-mark-texture", "gravlok-mark", pictures::gravlok()};
    return p;
}

}  // namespace panels::marks

namespace panels::lumo_mark {

// Answers a copy whose shared handle keeps the texture alive even if the cache entry is replaced
// meanwhile.
std::optional<marks::Entry> texture(std::string_view cache_id) {
    auto& entries = marks::current().entries;
    auto it = entries.find(marks::id_of(cache_id));
    if (it == entries.end()) return std::nullopt;
    return it->second;
}

void texture(std::string_view cache_id, marks::Entry entry) {
    marks::current().entries.insert_or_assign(marks::id_of(cache_id), std::move(entry));
}

void paint(ImDrawList* draw, const host::Rect& square) { paint(draw, square, marks::lumo_picture()); }

void paint(ImDrawList* draw, const host::Rect& square, const marks::Picture& picture) {
    marks::paint_picture(draw, square, picture);  // a picture that cannot be shown leaves the square empty
}

}  // namespace panels::lumo_mark
