// The host's session as the panels see it: its tracks by id and name. The plug-in editor's session has no
// tracks; a host of the maker's own application fills it. Depends on nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace panels::host {

struct TrackRef {
    std::string id;
    std::string name;
    std::uint32_t colour = 0;  // the track's colour as 0xRRGGBB
};

struct Session {
    std::vector<TrackRef> tracks;

    // [main thread] The name of the first track whose id is exactly `id`; none when no track has it.
    std::optional<std::string> track_name(std::string_view id) const;
};

}  // namespace panels::host
