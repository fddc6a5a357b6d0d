/*
 * Uploads RGBA pictures as OpenGL textures and hands out each texture's number cast to a
 * pointer-sized handle, null on failure; destroy casts the handle back.
 */
#include "gui/gl_textures.h"

#include <cstdint>

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

namespace gui {

ImTextureID GlTextures::create(std::string_view name, std::uint32_t width, std::uint32_t height,
                               const std::uint8_t* rgba) {
    (void)name;  // OpenGL names textures by number; the name only tells a debugger's capture what it is
    if (width == 0 || height == 0 || !rgba) return nullptr;
    // Remembered so that create leaves the caller's 2D texture binding as it found it.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    if (tex == 0) return nullptr;
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // The rows of rgba follow each other without gaps, so a row length left set by other code
    // would skew the picture. At four bytes a pixel each row meets the alignment of 4.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    const bool ok = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    if (!ok) {
        glDeleteTextures(1, &tex);
        return nullptr;
    }
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex));
}

void GlTextures::destroy(ImTextureID texture) {
    // Texture numbers belong to a context: deleting one while another is current could free an
    // unrelated texture.
    if (!reachable_) return;
    const GLuint tex = GLuint(reinterpret_cast<std::uintptr_t>(texture));
    glDeleteTextures(1, &tex);
}

}  // namespace gui
