/*
 * Keeps two grids of tile hashes, one for the frame just measured and one for the picture last
 * kept, and reports where they differ. measure() rebuilds the first grid from the draw data and
 * has to run before changed(), which only reads. The caller then calls keep() if it really draws
 * the frame; without that, the next comparison is still made against the older picture. A frame
 * with a draw callback, or a grid of another shape, counts as changed everywhere.
 */
#include "gui/damage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <imgui.h>

namespace gui {
namespace {

using panels::host::Rect;

// Depends on order: mixing a and then b gives another value than b and then a. Tiles need this,
// since overlapping triangles drawn in another order can show other pixels.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xBF58476D1CE4E5B9ull;
}

// Works on the bit patterns, so 0.0 and -0.0 count as different; that costs at most a needless
// redraw.
std::uint64_t bits(float a, float b) {
    std::uint32_t x = 0, y = 0;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return std::uint64_t(x) << 32 | y;
}

std::uint64_t vertex_hash(const ImDrawVert& v) {
    return mix(mix(bits(v.pos.x, v.pos.y), bits(v.uv.x, v.uv.y)), v.col);
}

float area(const Rect& r) { return (r.x1 - r.x0) * (r.y1 - r.y0); }

Rect join(const Rect& a, const Rect& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

}  // namespace

void Damage::measure(const ImDrawData& d, float width, float height) {
    width_ = width;
    height_ = height;
    // Rounded up, so a width of 100 gives ceil(3.125) = 4 columns, the last reaching to 128, past
    // the view. At least one tile keeps the index clamps below valid for an empty view.
    columns_ = std::max(1, int(std::ceil(width / kTile)));
    rows_ = std::max(1, int(std::ceil(height / kTile)));
    // Every tile starts from the same seed, so one that no triangle touches compares equal from
    // frame to frame.
    tiles_.assign(std::size_t(columns_) * std::size_t(rows_), 0x84222325CBF29CE4ull);
    callback_ = false;
    for (int l = 0; l < d.CmdListsCount; ++l) {
        const ImDrawList& list = *d.CmdLists[l];
        const ImDrawVert* vtx = list.VtxBuffer.Data;
        const ImDrawIdx* idx = list.IdxBuffer.Data;
        for (const ImDrawCmd& c : list.CmdBuffer) {
            // The clip rectangle and texture go into each triangle's hash, so a change in either
            // marks the tiles even when the vertices stay put.
            const std::uint64_t state = mix(mix(bits(c.ClipRect.x, c.ClipRect.y), bits(c.ClipRect.z, c.ClipRect.w)),
                                            std::uint64_t(reinterpret_cast<std::uintptr_t>(c.TextureId)));
            const float cx0 = std::max(c.ClipRect.x, 0.0f), cy0 = std::max(c.ClipRect.y, 0.0f);
            const float cx1 = std::min(c.ClipRect.z, width), cy1 = std::min(c.ClipRect.w, height);
            if (c.UserCallback) {
                callback_ = true;  // it draws what the data cannot tell
                continue;
            }
            if (cx1 <= cx0 || cy1 <= cy0) continue;
            for (unsigned i = 0; i + 2 < c.ElemCount; i += 3) {
                const ImDrawVert& a = vtx[c.VtxOffset + idx[c.IdxOffset + i]];
                const ImDrawVert& b = vtx[c.VtxOffset + idx[c.IdxOffset + i + 1]];
                const ImDrawVert& e = vtx[c.VtxOffset + idx[c.IdxOffset + i + 2]];
                // The pixels a triangle can touch: its bounds grown by a point, inside the clip rectangle.
                const float x0 = std::max(std::min({a.pos.x, b.pos.x, e.pos.x}) - 1.0f, cx0);
                const float y0 = std::max(std::min({a.pos.y, b.pos.y, e.pos.y}) - 1.0f, cy0);
                const float x1 = std::min(std::max({a.pos.x, b.pos.x, e.pos.x}) + 1.0f, cx1);
                const float y1 = std::min(std::max({a.pos.y, b.pos.y, e.pos.y}) + 1.0f, cy1);
                // Written as a negation so that a NaN bound is skipped too, before it could be
                // converted to a tile index.
                if (!(x1 > x0 && y1 > y0)) continue;
                const std::uint64_t h = mix(mix(mix(state, vertex_hash(a)), vertex_hash(b)), vertex_hash(e));
                // A triangle from x = 30 to 40 grows to 29 to 41 and so touches columns 0 and 1.
                // The clamp matters at the far edge: in a view 64 wide, x1 = 64 would give column
                // 2 of a grid that has only 0 and 1.
                const int tx0 = std::clamp(int(x0 / kTile), 0, columns_ - 1), tx1 = std::clamp(int(x1 / kTile), 0, columns_ - 1);
                const int ty0 = std::clamp(int(y0 / kTile), 0, rows_ - 1), ty1 = std::clamp(int(y1 / kTile), 0, rows_ - 1);
                for (int ty = ty0; ty <= ty1; ++ty)
                    for (int tx = tx0; tx <= tx1; ++tx) {
                        std::uint64_t& t = tiles_[std::size_t(ty) * std::size_t(columns_) + std::size_t(tx)];
                        t = mix(t, h);
                    }
            }
        }
    }
}

std::vector<Rect> Damage::changed() const {
    const Rect whole{0.0f, 0.0f, width_, height_};
    // Past this check both grids have the same shape, so one index means the same tile in each.
    if (!have_kept_ || callback_ || kept_columns_ != columns_ || kept_rows_ != rows_) return {whole};
    // Runs of changed tiles along each row of tiles, then runs of the row above with the same span grown down.
    std::vector<Rect> rects;
    std::size_t changed_tiles = 0;
    for (int ty = 0; ty < rows_; ++ty) {
        for (int tx = 0; tx < columns_;) {
            const std::size_t at = std::size_t(ty) * std::size_t(columns_) + std::size_t(tx);
            if (tiles_[at] == kept_[at]) {
                ++tx;
                continue;
            }
            int end = tx + 1;
            while (end < columns_ && tiles_[at + std::size_t(end - tx)] != kept_[at + std::size_t(end - tx)]) ++end;
            changed_tiles += std::size_t(end - tx);
            const Rect run{float(tx) * kTile, float(ty) * kTile, float(end) * kTile, float(ty + 1) * kTile};
            // Comparing floats exactly works here, as equal tile indices give equal products.
            // Columns 2 and 3 changed in rows 0 and 1 give {64, 0, 128, 32}, which the second row
            // extends down to y = 64.
            const auto above = std::find_if(rects.begin(), rects.end(), [&](const Rect& r) {
                return r.x0 == run.x0 && r.x1 == run.x1 && r.y1 == run.y0;
            });
            if (above != rects.end())
                above->y1 = run.y1;
            else
                rects.push_back(run);
            tx = end;
        }
    }
    if (rects.empty()) return {};
    // With 100 tiles, 51 changed ones give the whole view and 50 do not. The limit of 64
    // rectangles also bounds the pair search below, which starts over after each merge.
    if (changed_tiles * 2 > tiles_.size() || rects.size() > 64) return {whole};
    // Merge the pair whose joined rectangle adds the least area, while that is little or there are too many.
    while (rects.size() > 1) {
        std::size_t bi = 0, bj = 1;
        float best = 1e30f;
        for (std::size_t i = 0; i < rects.size(); ++i)
            for (std::size_t j = i + 1; j < rects.size(); ++j) {
                // Joined rectangles can overlap others, which makes the extra area negative; such
                // a pair is merged first.
                const float extra = area(join(rects[i], rects[j])) - area(rects[i]) - area(rects[j]);
                if (extra < best) best = extra, bi = i, bj = j;
            }
        // The allowance is the area of two tiles. Changed tiles in columns 0 and 3 of one row join
        // at a cost of exactly two tiles and merge; columns 0 and 4 would cost three and stay
        // apart.
        if (rects.size() <= kMaxRects && best > 2.0f * kTile * kTile) break;
        rects[bi] = join(rects[bi], rects[bj]);
        // bj is greater than bi, so the erase does not move the joined rectangle.
        rects.erase(rects.begin() + std::ptrdiff_t(bj));
    }
    for (Rect& r : rects) r = {r.x0, r.y0, std::min(r.x1, width_), std::min(r.y1, height_)};
    return rects;
}

}  // namespace gui
