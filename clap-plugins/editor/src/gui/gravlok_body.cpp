/*
 * Builds the two closures an editor needs for this panel: the body that draws it, and the watch,
 * whose hash changes when something the panel reads has changed. Given the same UI state pointer,
 * the watch follows the kit that the body shows.
 */
#include "gui/gravlok_body.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>

#include "panels/gravlok/panel.h"
#include "dsp/gravlok/runtime/kit.h"

namespace gui {

std::function<void(PlugHost& host, const panels::host::Rect& area)> gravlok_body(
    HostState& state, std::shared_ptr<panels::gravlok::GravlokUi> ui) {
    // Shared so that copies of the returned std::function keep one pair of meters across frames.
    // The body holds state by reference, so state must outlive it.
    auto meters = std::make_shared<std::array<float, 2>>();
    return [ui, meters, &state](PlugHost& host, const panels::host::Rect& area) {
        if (!state.model) host.refresh();
        panels::gravlok::panel(host, area, "plugin", state.model->second, *meters, *ui);
    };
}

PanelWatch gravlok_watch(std::shared_ptr<const panels::gravlok::GravlokUi> ui) {
    return [ui](dsp::tap::FxTap* tap) {
        std::uint64_t h = 0;
        if (tap) {
            std::array<float, 128> values{};
            for (std::size_t r = 0; r < std::min<std::size_t>(tap->ring_count(), 2); ++r) {
                tap->ring(r).latest(values);
                h = watch_floats(h, values);
            }
            h = watch_meters(h, *tap, 0, 5);
        }
        // A kit that loads or fails changes the header and the body.
        const auto status = dsp::gravlok::kit::status(ui->derived.load_key);
        h = watch_mix(h, status.index());
        if (const auto* loading = std::get_if<dsp::gravlok::kit::Loading>(&status))
            h = watch_mix(h, std::bit_cast<std::uint32_t>(loading->progress));
        // The address tells one ready kit from another, which the index alone would not.
        if (const auto* ready = std::get_if<dsp::gravlok::kit::Ready>(&status))
            h = watch_mix(h, std::uint64_t(reinterpret_cast<std::uintptr_t>(ready->kit.get())));
        return h;
    };
}

}  // namespace gui
