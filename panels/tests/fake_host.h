// A panel host that records what a panel asks of it: commands, requests, file dialogs, statuses, edits and
// gestures, with parameter values, replies, dropped files and a meter tap the test sets. For the rows of the
// plug-in `id` names (toskel unless set).
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "panels/host/panel_host.h"

namespace panel_test {

class FakeHost : public panels::host::Provided<FakeHost> {
public:
    using Edit = panels::host::Edit;
    using Answer = panels::host::Answer;

    struct Call {
        std::string name;  // command or request name
        nlohmann::json args;
        std::string key;  // requests only
    };
    struct Sent {
        std::vector<Edit> edits;
        std::optional<std::string> gesture;
    };

    std::map<std::string, double, std::less<>> values;
    std::map<std::string, Answer, std::less<>> replies;
    std::vector<Call> commands, requests;
    std::vector<std::string> dialogs;  // keys of the file dialogs asked for
    std::vector<std::pair<std::string, bool>> statuses;
    std::vector<Sent> sent;
    std::vector<std::string> begun, ended;
    double clock = 0.0;
    std::string id = "toskel";                    // the plug-in whose rows spec() reads
    std::shared_ptr<dsp::tap::FxTap> meters;      // the tap a panel reads; none by default
    std::optional<std::vector<std::string>> drop;  // files dropped on the view and not yet taken

    double model(std::string_view key) {
        const auto it = values.find(key);
        return it == values.end() ? (spec(key) ? spec(key)->def : 0.0) : it->second;
    }
    void send(std::span<const Edit> edits, std::optional<std::string> gesture = std::nullopt) {
        sent.push_back({std::vector<Edit>(edits.begin(), edits.end()), std::move(gesture)});
        for (const Edit& e : edits) values[e.key] = e.value;
    }
    void begin(std::string_view key) { begun.emplace_back(key); }
    void end(std::string_view key) { ended.emplace_back(key); }
    void command(std::string_view name, nlohmann::json args) { commands.push_back({std::string(name), std::move(args), ""}); }
    void request(std::string_view key, std::string_view name, nlohmann::json args) {
        requests.push_back({std::string(name), std::move(args), std::string(key)});
    }
    std::optional<Answer> reply(std::string_view key) {
        const auto it = replies.find(key);
        if (it == replies.end()) return std::nullopt;
        Answer a = std::move(it->second);
        replies.erase(it);
        return a;
    }
    void pick_file(std::string_view key, std::string_view, std::string_view, std::span<const std::string>,
                   std::string_view = {}) {
        dialogs.emplace_back(key);
    }
    void status(std::string_view text, bool is_error) { statuses.emplace_back(std::string(text), is_error); }
    std::optional<std::vector<std::string>> pending_drop() { return drop; }
    void take_drop() { drop.reset(); }
    std::shared_ptr<dsp::tap::FxTap> tap() { return meters; }
    double now() { return clock; }
    double sample_rate() { return 48000.0; }
    std::string_view plugin_id() const { return id; }
};

static_assert(panels::host::PanelHost<FakeHost>);

}  // namespace panel_test
