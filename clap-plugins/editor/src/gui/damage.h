// Which parts of the editor's picture a frame changes. The view is cut into square tiles; a tile's pixels follow
// from the triangles that can touch it, in drawing order (their vertices, texture and clip rectangle), so a tile
// whose ordered triangles hash as in the picture last drawn shows the same pixels. A frame then draws only the
// rectangles around the tiles that changed. Depends on the GUI toolkit's draw data (declared only).
#pragma once

#include <cstdint>
#include <vector>

#include "panels/host/link.h"

struct ImDrawData;

namespace gui {

class Damage {
public:
    static constexpr float kTile = 32.0f;  // points
    static constexpr std::size_t kMaxRects = 4;

    // [main thread] Hashes the draw data of a frame of width x height points into the tiles.
    void measure(const ImDrawData& data, float width, float height);
    // [main thread] The rectangles (points, on tile edges, clamped to the view) that cover every tile changed
    // since the kept picture, at most kMaxRects of them, merged where merging costs little; empty when nothing
    // changed; the whole view when there is no kept picture, its size changed or most tiles changed.
    std::vector<panels::host::Rect> changed() const;
    // [main thread] The measured frame was drawn: it is the kept picture now.
    void keep() { kept_ = tiles_, kept_columns_ = columns_, kept_rows_ = rows_, have_kept_ = true; }
    // [main thread] The kept picture is no longer on the surface (damage, a new surface).
    void forget() { have_kept_ = false; }

private:
    std::vector<std::uint64_t> tiles_, kept_;
    int columns_ = 0, rows_ = 0, kept_columns_ = 0, kept_rows_ = 0;
    float width_ = 0.0f, height_ = 0.0f;
    bool have_kept_ = false;
    bool callback_ = false;  // the frame has a draw callback, whose drawing the data does not tell
};

}  // namespace gui
