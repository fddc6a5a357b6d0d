/*
 * Scans the tracks in order and copies out the first matching name.
 */
#include "panels/host/session.h"

namespace panels::host {

std::optional<std::string> Session::track_name(std::string_view id) const {
    for (const TrackRef& t : tracks)
        if (t.id == id) return t.name;
    return std::nullopt;
}

}  // namespace panels::host
