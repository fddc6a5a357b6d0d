// 8-bit RGBA pixels to and from PNG files (screenshots of editors in tests, benchmarks and the test host).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace core {
class PendingFile;
}

namespace korvane_test {

struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // rows top to bottom

    // The pixel at (x, y) as 0xRRGGBB.
    std::uint32_t rgb(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
        return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    }
};

// Written through core::PendingFile (nothing but the path is replaced); false when the file cannot be written,
// and then, with `error`, why (empty for an image whose size does not match its pixels).
bool write_png(const std::string& path, const Image& image, std::string* error = nullptr);
// The same through a pending file made earlier (a refusal then comes before the picture is taken).
bool write_png(core::PendingFile& file, const Image& image, std::string* error = nullptr);
// Any PNG as 8-bit RGBA; none when the file cannot be read.
std::optional<Image> read_png(const std::string& path);

}  // namespace korvane_test
