// Plug-in marks: embedded PNG pictures decoded once per GUI context into a texture and drawn as an image, the
// texture cache they share, and the vector drawing of the mono/duo synthesizer's mark that stands in when its
// picture cannot be shown. Depends on the GUI toolkit and a PNG decoder (libpng).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "panels/host/link.h"
#include "panels/kit/sorva_flame.h"

namespace panels::marks {

// The GPU side of one GUI context: it makes and frees the textures of pictures. The editor installs one while
// it has OpenGL state; a context without one shows no pictures.
class Textures {
public:
    virtual ~Textures() = default;
    // [main thread] A texture of width x height 8-bit RGBA pixels, linear filtering both ways, edges clamped,
    // no mipmaps; null when it cannot be made.
    virtual ImTextureID create(std::string_view name, std::uint32_t width, std::uint32_t height,
                               const std::uint8_t* rgba) = 0;
    // [main thread] Frees a texture this device made.
    virtual void destroy(ImTextureID texture) = 0;
};

// [main thread] Installs the current context's device (kept by the caller until release()).
void install(Textures* device);
// [main thread] Frees the current context's textures, forgets its cache entries and its device; called while
// the device can still free them (before the context's OpenGL state goes).
void release();

// A texture that stays alive while a handle to it is held.
class Texture {
public:
    Texture(Textures* device, ImTextureID id) : device_(device), id_(id) {}
    ~Texture() { device_->destroy(id_); }
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    ImTextureID id() const { return id_; }

private:
    Textures* device_;
    ImTextureID id_;
};

// A cache entry of a picture: decoding failed, or the loaded texture.
struct Entry {
    std::shared_ptr<const Texture> texture;  // null: failed
    bool failed() const { return texture == nullptr; }
};

// An embedded picture: the cache id its entry is kept under, the name of its texture, its PNG bytes.
struct Picture {
    std::string_view cache_id;
    std::string_view texture_name;
    std::span<const std::uint8_t> png;
};
const Picture& sorva_picture();
const Picture& lumo_picture();
const Picture& quorrel_picture();
const Picture& gravlok_picture();

// Decoded pixels, 8-bit RGBA rows top to bottom.
struct Decoded {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};
// [any thread] Any PNG as 8-bit RGBA; none when it does not decode.
std::optional<Decoded> decode(std::span<const std::uint8_t> png);
// [any thread] How many pictures have been decoded (or tried) in this process.
std::uint64_t decode_count() noexcept;

// [main thread, inside a frame] Draws the picture over the square, decoding it on the first call in this
// context; false when it cannot be shown (it failed to decode, or the context has no device).
bool paint_picture(ImDrawList* draw, const host::Rect& square, const Picture& picture);

}  // namespace panels::marks

namespace panels::lumo_mark {

// [main thread] The cache entry of a cache id in the current context: none until one is stored.
std::optional<marks::Entry> texture(std::string_view cache_id);
// [main thread] Stores the entry of a cache id in the current context.
void texture(std::string_view cache_id, marks::Entry entry);

// [main thread, inside a frame] The sampled-instrument player's mark; nothing when its picture cannot be shown.
void paint(ImDrawList* draw, const host::Rect& square);
void paint(ImDrawList* draw, const host::Rect& square, const marks::Picture& picture);

}  // namespace panels::lumo_mark

namespace panels::sorva_mark {

// [main thread, inside a frame] The mono/duo synthesizer's mark: its picture, else its vector drawing.
void paint(ImDrawList* draw, const host::Rect& square);
void paint(ImDrawList* draw, const host::Rect& square, const marks::Picture& picture);
// [main thread, inside a frame] The vector drawing of the mark over the square (no background).
void vector(ImDrawList* draw, const host::Rect& square);
// [main thread, inside a frame] A polyline as a glowing line: two wide faint layers, then the line.
void stroke(ImDrawList* draw, std::span<const ImVec2> points, bool closed, float width);
// [any thread] n points on a circle, the first at angle 0, clockwise on the screen.
std::vector<ImVec2> circle_pts(ImVec2 centre, float radius, int n);
// [any thread] The flame outline from (0, start_y): for each segment its points at t = 0.1 .. 0.9 and its end.
std::vector<ImVec2> flame_paths(std::span<const Segment> segments, float start_y);

}  // namespace panels::sorva_mark
