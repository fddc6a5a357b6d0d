// The one interface through which a panel acts beyond drawing: parameter values and edits inside gestures,
// text commands run at once or on a worker thread, the native file dialog, the footer's status line, dropped
// files, parameter rows, the meter tap and the frame's clock. Panels are templates over a PanelHost (static
// dispatch); the plug-in editor's PlugHost is the one implementation. Depends on core results, the built-in
// records and the meter tap's type.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "dsp/processor.h"
#include "dsp/registry.h"

namespace dsp::tap {
class FxTap;
}

namespace panels::host {

// What a request or a file dialog answers: a JSON value, or an error text.
using Answer = core::Result<nlohmann::json>;

// One parameter edit: key and value.
struct Edit {
    std::string key;
    double value = 0.0;
};

template <class H>
concept PanelHost = requires(H& h, std::string_view text, nlohmann::json args, std::span<const Edit> edits,
                             std::optional<std::string> gesture, std::span<const std::string> extensions) {
    { h.model(text) } -> std::same_as<double>;
    h.send(edits, gesture);
    h.begin(text);
    h.end(text);
    h.command(text, args);
    h.request(text, text, args);
    { h.reply(text) } -> std::same_as<std::optional<Answer>>;
    h.pick_file(text, text, text, extensions, text);
    h.status(text, true);
    { h.pending_drop() } -> std::same_as<std::optional<std::vector<std::string>>>;
    h.take_drop();
    { h.hook(text, args) } -> std::same_as<std::optional<nlohmann::json>>;
    { h.spec(text) } -> std::same_as<const dsp::ParamSpec*>;
    { h.value(text) } -> std::same_as<double>;
    { h.tap() } -> std::same_as<std::shared_ptr<dsp::tap::FxTap>>;
    { h.now() } -> std::same_as<double>;
    { h.sample_rate() } -> std::same_as<double>;
};

// The operations with a provided body. Derived gives model(key) and plugin_id().
template <class Derived>
class Provided {
public:
    // [main thread] A host of the maker's own application answers named hooks; a plug-in editor answers none.
    std::optional<nlohmann::json> hook(std::string_view name, nlohmann::json args) {
        (void)name;
        (void)args;
        return std::nullopt;
    }
    // [main thread] The first built-in row of the plug-in named by the key; null when there is none.
    const dsp::ParamSpec* spec(std::string_view key) {
        const dsp::BuiltinInfo* info = dsp::builtin_info(self().plugin_id());
        if (!info) return nullptr;
        for (const dsp::ParamSpec& row : info->params)
            if (row.name == key) return &row;
        return nullptr;
    }
    // [main thread] The same as model(key).
    double value(std::string_view key) { return self().model(key); }

private:
    Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace panels::host
