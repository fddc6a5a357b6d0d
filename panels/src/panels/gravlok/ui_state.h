// The drum sampler panel's state between frames: the derived kit view, the per-note lights and gain-reduction
// readings, the selection, the browser's fields and the pending dialog's pad. Created with its start values
// when the editor opens for the sampler and dropped when it closes. Plain data. Depends on the derived view.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "panels/gravlok/derived.h"
#include "panels/host/link.h"

namespace panels::gravlok {

struct GravlokUi {
    std::optional<std::pair<std::size_t, std::size_t>> selected_hit;  // (layer, hit) the pad editor shows
    std::optional<std::pair<host::Rect, double>> pads_area;
    std::string search;
    std::vector<float> glow;      // 128 after the first frame: how brightly each note's pad is lit
    std::vector<float> pad_gr;    // 128: each pad compressor's gain reduction, decaying
    std::vector<double> flash_at;  // 128: when the panel last played each pad (host seconds), -10 at first
    std::string save_name;
    std::optional<std::string> saving;  // the name of the save sent, until its reply
    std::optional<std::filesystem::path> save_wait_told;  // the lock the status line says the save waits on
    Derived derived;
    std::optional<std::string> selected_kit;
    std::optional<nlohmann::json> kits;  // the last good reply of the kit list
    std::size_t bank = 0;
    std::size_t category = 0;
    double kits_asked_at = 0.0;
    float list_scroll = 0.0f;
    std::optional<std::uint8_t> selected_pad;
    bool browser_open = false;
    bool download_tab = false;
    bool kits_pending = false;
    bool online_asked = false;
    bool kits_failed = false;  // the last kit list answered with an error
    std::uint8_t pick_pad = 0;
};

}  // namespace panels::gravlok
