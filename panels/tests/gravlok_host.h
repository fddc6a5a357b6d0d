// A panel host for the drum sampler's panel that records commands, requests, dialogs, statuses and parameter
// edits, with a meter tap, dropped files and replies the test sets; and a small kit folder written for a test.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "dsp/tap/fx_tap.h"
#include "panels/host/panel_host.h"

namespace panel_test {

// Stands in for the host while the panel is drawn. Edits are recorded and also written into
// values, so the next frame reads them back; commands, requests and dialogs are recorded without
// any effect, and a test plays the other side by filling replies, drop or meter_tap.
class GravlokHost : public panels::host::Provided<GravlokHost> {
public:
    using Edit = panels::host::Edit;
    using Answer = panels::host::Answer;
    struct Call {
        std::string name;
        nlohmann::json args;
        // The key a request was made under; empty for commands.
        std::string key;
    };
    struct Sent {
        std::vector<Edit> edits;
        std::optional<std::string> gesture;
    };

    std::map<std::string, double, std::less<>> values;
    // Waiting answers by request key; reply() hands each one out once.
    std::map<std::string, Answer, std::less<>> replies;
    std::vector<Call> commands, requests;
    std::vector<std::string> dialogs;
    std::vector<std::pair<std::string, bool>> statuses;
    std::vector<Sent> sent;
    std::optional<std::vector<std::string>> drop;
    // Counted separately because a drop that was taken and one that was never set both leave drop
    // empty.
    int drops_taken = 0;
    std::shared_ptr<dsp::tap::FxTap> meter_tap;
    double clock = 0.0;
    double rate = 48000.0;

    double model(std::string_view key) {
        const auto it = values.find(key);
        // A value set by the test or by an edit comes first, then the default from the parameter's
        // row, and 0 for a key without a row.
        return it == values.end() ? (spec(key) ? spec(key)->def : 0.0) : it->second;
    }
    void send(std::span<const Edit> edits, std::optional<std::string> gesture = std::nullopt) {
        // The span does not own its edits, so they are copied to outlast the call.
        sent.push_back({std::vector<Edit>(edits.begin(), edits.end()), std::move(gesture)});
        for (const Edit& e : edits) values[e.key] = e.value;
    }
    void begin(std::string_view) {}
    void end(std::string_view) {}
    void command(std::string_view name, nlohmann::json args) { commands.push_back({std::string(name), std::move(args), ""}); }
    void request(std::string_view key, std::string_view name, nlohmann::json args) {
        requests.push_back({std::string(name), std::move(args), std::string(key)});
    }
    std::optional<Answer> reply(std::string_view key) {
        const auto it = replies.find(key);
        if (it == replies.end()) return std::nullopt;
        // Moved out before the erase, which destroys the stored answer. A second call with the
        // same key finds nothing, so a panel that polls sees the answer in one frame only.
        Answer a = std::move(it->second);
        replies.erase(it);
        return a;
    }
    void pick_file(std::string_view key, std::string_view, std::string_view, std::span<const std::string>,
                   std::string_view = {}) {
        dialogs.emplace_back(key);
    }
    void status(std::string_view text, bool is_error) { statuses.emplace_back(std::string(text), is_error); }
    // Returns a copy and leaves the drop in place, so it is offered again each frame until
    // take_drop().
    std::optional<std::vector<std::string>> pending_drop() { return drop; }
    void take_drop() {
        drop.reset();
        ++drops_taken;
    }
    std::shared_ptr<dsp::tap::FxTap> tap() { return meter_tap; }
    double now() { return clock; }
    double sample_rate() { return rate; }
    std::string_view plugin_id() const { return "gravlok"; }

    // The commands of one name, in order.
    std::vector<nlohmann::json> sent_commands(std::string_view name) const {
        // Holds copies of the arguments, which stay valid when further commands make the recorded
        // list grow.
        std::vector<nlohmann::json> out;
        for (const Call& c : commands)
            if (c.name == name) out.push_back(c.args);
        return out;
    }
};
static_assert(panels::host::PanelHost<GravlokHost>);

// A kit folder with only its document: two mics, two mixes ("Dry" first), four pads with 1 to 3 layers.
inline std::filesystem::path write_small_kit(const std::filesystem::path& dir, bool two_mics = true) {
    // Makes missing parent folders too and accepts a folder that is already there; a kit.json in
    // it is overwritten below.
    std::filesystem::create_directories(dir);
    nlohmann::json pads = nlohmann::json::array();
    const std::pair<int, const char*> notes[] = {{36, "Kick"}, {38, "Snare"}, {42, "Hat"}, {49, "Crash"}};
    for (const auto& [note, name] : notes) {
        nlohmann::json layers = nlohmann::json::array();
        const int n = note == 38 ? 3 : 1;
        // The layers split velocities 1 to 127 without gap or overlap. The snare's three get 1-42,
        // 43-84 and 85-127, the last one stretched to 127; a single layer gets 1-127. The sample
        // paths are just names here: no audio file is written.
        for (int l = 0; l < n; ++l)
            layers.push_back({{"vel", {1 + 42 * l, l == n - 1 ? 127 : 42 * (l + 1)}},
                              {"rr", {{{"files", {{"main", "samples/" + std::string(name) + ".wav"}}}}}}});
        pads.push_back({{"note", note}, {"name", name}, {"group", name}, {"layers", layers}});
    }
    nlohmann::json kit{{"format", 1},
                       {"id", "small-kit"},
                       {"name", "Small Kit"},
                       {"category", "electronic"},
                       {"about", "A kit for tests."},
                       {"mics", two_mics ? nlohmann::json{"main", "room"} : nlohmann::json{"main"}},
                       {"pads", pads},
                       {"mixes",
                        {{{"name", "Dry"}, {"about", "Nothing added."}},
                         {{"name", "Wet"}, {"about", "Glue and room."}, {"bus", {{"glue", 0.5}}}}}}};
    // The stream is a temporary that closes at the end of this statement, so the document is
    // complete on disk before the path is returned.
    std::ofstream(dir / "kit.json") << kit.dump(2);
    return dir;
}

}  // namespace panel_test
