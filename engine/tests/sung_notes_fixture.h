// The notes of the sung fixture (voice/sung.wav) as its maker wrote them in voice/sung_notes.json: where each
// syllable starts, where its steady part ends, and the pitch synthesised over that steady part.
#pragma once

#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixtures.h"

namespace sung_fixture {

struct SungNote {
    double syllable = 0.0;     // start, s ("start_s")
    double steady_end = 0.0;   // end of the steady part, s ("steady_s")
    int note = 0;              // "note"
    double cents = 0.0;        // "actual_cents"
    double hz = 0.0;           // "actual_hz"
};

// Empty when the file does not read.
inline std::vector<SungNote> sung_notes() {
    std::ifstream in(testing_support::fixtures_dir() / "voice" / "sung_notes.json");
    const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    std::vector<SungNote> notes;
    if (doc.is_discarded() || !doc.contains("notes")) return notes;
    for (const nlohmann::json& n : doc["notes"]) {
        notes.push_back({n.at("start_s").get<double>(), n.at("steady_s").at(1).get<double>(), n.at("note").get<int>(),
                         n.at("actual_cents").get<double>(), n.at("actual_hz").get<double>()});
    }
    return notes;
}

}  // namespace sung_fixture
