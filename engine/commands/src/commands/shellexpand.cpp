/*
 * Joins the part of a typed path after the tilde onto the home folder that fx_presets::home finds.
 */
#include "commands/shellexpand.h"

#include <filesystem>

#include "fx_presets/folders.h"
#include "fx_presets/text.h"

namespace engine {

std::string shellexpand(std::string_view path) {
    if (path.size() < 2 || !path.starts_with("~/")) return std::string(path);
    const std::optional<std::filesystem::path> home = fx_presets::home();
    if (!home) return std::string(path);
    // The slash is dropped with the tilde, because joining an absolute path would replace the home
    // folder instead of extending it.
    return fx_presets::text::lossy((*home / std::string(path.substr(2))).native());
}

}  // namespace engine
