// The panel host of the plug-in editor: built afresh for every frame over the instance and the editor's
// host-side state, handed to the panel, dropped at the frame's end. Depends on the plug-in instance, the
// command router and the panels' host interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/model.h"
#include "gui/host_state.h"
#include "panels/host/panel_host.h"
#include "plugin.h"

namespace gui {

class PlugHost : public panels::host::Provided<PlugHost> {
public:
    using Edit = panels::host::Edit;
    using Answer = panels::host::Answer;

    // [main thread] now: the frame's seconds since the editor was made.
    PlugHost(plugin::Instance& inst, HostState& editor, std::shared_ptr<dsp::tap::FxTap> tap, double now)
        : inst_(inst), ed_(editor), tap_(std::move(tap)), now_(now) {}

    // The panels' interface; everything runs on the main thread inside the frame.
    double model(std::string_view key);
    void send(std::span<const Edit> edits, std::optional<std::string> gesture = std::nullopt);
    void begin(std::string_view key);
    void end(std::string_view key);
    void command(std::string_view name, nlohmann::json args);
    void request(std::string_view key, std::string_view name, nlohmann::json args);
    std::optional<Answer> reply(std::string_view key);
    // The file dialog; `drop` names where a dropped file does the same ("onto the panel"), empty where nothing
    // takes drops: the message shown when no dialog program can be started points there.
    void pick_file(std::string_view key, std::string_view title, std::string_view filter,
                   std::span<const std::string> extensions, std::string_view drop = {});
    void status(std::string_view text, bool is_error);
    std::optional<std::vector<std::string>> pending_drop();
    void take_drop();
    std::shared_ptr<dsp::tap::FxTap> tap() { return tap_; }
    double now() { return now_; }
    double sample_rate() { return inst_.sample_rate(); }
    std::string_view plugin_id() const { return inst_.row().id_word; }

    // The editor's own operations.
    // The instance's model: "plugin", its id as kind and name, one value per row with a DSP index, its state.
    static commands::model::Plugin fresh(plugin::Instance& inst);
    // Rebuilds the cached model when the instance's edit count moved, then refreshes its existing values.
    void refresh();
    // Makes the instance follow a command's result: changed parameters as edits, a changed state as a state
    // edit.
    void apply(const commands::model::Plugin& before, const commands::model::Plugin& after);
    // Applies a worker's successful reply: the command's own changes, then the step its reply takes on the model
    // as it is now (commands::settle).
    void take(std::string_view name, const commands::model::Plugin& before, const commands::model::Plugin& after,
              const nlohmann::json& reply);
    // Ends every open gesture, last opened first.
    void end_all();
    // Queues an event on the instance's ring (dropped when full) and marks the frame dirty.
    void push(const rt::GuiEv& ev);

    bool dirty() const { return dirty_; }

private:
    commands::model::Plugin model_copy();

    plugin::Instance& inst_;
    HostState& ed_;
    std::shared_ptr<dsp::tap::FxTap> tap_;
    double now_;
    bool dirty_ = false;
};

static_assert(panels::host::PanelHost<PlugHost>);

}  // namespace gui
