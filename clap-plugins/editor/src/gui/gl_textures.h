// The editor's texture device for the panel kit's pictures: RGBA textures in the editor's OpenGL context.
// Depends on the panel kit's mark interface; OpenGL's headers stay in the .cpp.
#pragma once

#include "panels/kit/marks.h"

namespace gui {

class GlTextures final : public panels::marks::Textures {
public:
    // [main thread, the editor's OpenGL context current]
    ImTextureID create(std::string_view name, std::uint32_t width, std::uint32_t height,
                       const std::uint8_t* rgba) override;
    void destroy(ImTextureID texture) override;
    // [main thread] While unreachable (its context cannot be made current), destroy frees nothing.
    void set_reachable(bool reachable) { reachable_ = reachable; }

private:
    bool reachable_ = true;
};

}  // namespace gui
