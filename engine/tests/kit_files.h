// Kit folders made by a test in its own temporary folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace kit_files {

inline void write(const std::filesystem::path& file, std::string_view text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
}

// A kit folder whose kit.json holds `doc`.
inline std::filesystem::path kit(const std::filesystem::path& folder, std::string_view doc) {
    write(folder / "kit.json", doc);
    return folder;
}

// A kit document with an id, a name and `pads` single-layer pads.
inline std::string doc(std::string_view id, std::string_view name, int pads = 1, std::string_view extra = "") {
    std::string text = "{\"id\": \"" + std::string(id) + "\", \"name\": \"" + std::string(name) + "\"" +
                       std::string(extra) + ", \"pads\": [";
    for (int i = 0; i < pads; ++i) {
        text += (i ? "," : "") + std::string("{\"note\": ") + std::to_string(36 + i) +
                ", \"layers\": [{\"vel\": [1, 127], \"rr\": [{\"files\": {\"main\": \"samples/a.wav\"}}]}]}";
    }
    return text + "]}";
}

}  // namespace kit_files
