/*
 * Converts between RGBA pixels in memory and PNG files through libpng. Writing by path makes a
 * pending file and passes it to the second overload, which encodes into it, then finishes it and
 * last moves it into place, so a failed encode never reaches the move. Reading uses libpng's
 * simplified API, which converts other PNG layouts to RGBA.
 */
#include "support/png.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/write_file.h"

namespace korvane_test {

namespace {

// The image as PNG into an open file; libpng's error jumps stay inside this function.
bool encode(std::FILE* f, const Image& image) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (png && info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, f);
        png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (std::uint32_t y = 0; y < image.height; ++y)
            png_write_row(png, const_cast<png_bytep>(&image.rgba[std::size_t(y) * image.width * 4]));
        png_write_end(png, nullptr);
        // Set after the last call that can jump, so a libpng error lands back at setjmp with ok
        // still false.
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return ok;
}

}  // namespace

bool write_png(const std::string& path, const Image& image, std::string* error) {
    if (image.rgba.size() != std::size_t(image.width) * image.height * 4) return false;
    core::PendingFile file(path);
    return write_png(file, image, error);
}

bool write_png(core::PendingFile& file, const Image& image, std::string* error) {
    if (image.rgba.size() != std::size_t(image.width) * image.height * 4) return false;
    const auto failed = [&](int err) {
        if (error) *error = file.reason(err);
        return false;
    };
    if (file.error() != 0) return failed(file.error());
    // fclose closes the descriptor it was given; the duplicate keeps the pending file's own one
    // open for finish().
    const int fd = ::dup(file.fd());
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
        // Saved before close, which may change errno.
        const int err = errno;
        if (fd >= 0) ::close(fd);
        return failed(err);
    }
    const bool ok = encode(f, image);
    // Closing flushes buffered bytes, so a full disk may show only here; its errno is reported
    // ahead of the general EIO.
    if (std::fclose(f) != 0) return failed(errno);
    if (!ok) return failed(EIO);
    if (const int finished = file.finish(); finished != 0) return failed(finished);
    if (const int moved = file.move(); moved != 0) return failed(moved);
    return true;
}

std::optional<Image> read_png(const std::string& path) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return std::nullopt;
    img.format = PNG_FORMAT_RGBA;
    // The size follows from the format set above: four bytes a pixel, so 10 by 5 takes 200.
    Image out{img.width, img.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(img))};
    if (!png_image_finish_read(&img, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&img);
        return std::nullopt;
    }
    return out;
}

}  // namespace korvane_test
