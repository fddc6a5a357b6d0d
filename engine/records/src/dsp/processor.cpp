#include "dsp/processor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/utf8.h"

namespace dsp {
namespace {

// The most bytes of a reason that a line shows: room for the paths it quotes, each cut at core::kShownPathBytes
// and shown (an escape takes up to 6 bytes for each byte of the path), so that only a runaway list is cut.
constexpr std::size_t kShownReasonBytes = 65536;

}  // namespace

void warn_unusable(HostLog& log, std::uint64_t key, const Unusable& line) {
    // The paths a reason quotes are shown (escaped and cut) where it is made; what else it holds (a library's
    // words over several lines) becomes one line, every byte shown, a long list of faults cut with a mark. Shown
    // text shows as itself, so a quoted path keeps its escapes and is cut once.
    std::string why(line.why);
    for (std::size_t at = why.find('\n'); at != std::string::npos; at = why.find('\n', at)) why.replace(at, 1, "; ");
    why = core::shown_text(why, false, kShownReasonBytes);
    std::string text = "korvane: ";
    text.append(line.what).append(" ").append(core::shown_path(line.name)).append(" ");
    text.append(line.fails);
    text.append(" (").append(why).append("); ").append(line.then);
    log.warn_once(key | 1, text);
}

void Processor::process_midi(std::uint32_t frames, const ProcessCtx& ctx, std::span<const MidiEvent> events,
                             std::uint8_t cut, MidiOut& out) noexcept {
    (void)frames;
    (void)cut;
    // A MIDI through that never grows the list: an event that does not fit is dropped.
    for (const auto& list : {ctx.events, events}) {
        for (MidiEvent ev : list) {
            if (out.size() < out.capacity()) out.push_back(ev);
        }
    }
}

double get(const ParamMap& params, std::string_view key, double def) {
    auto it = params.find(key);
    return it == params.end() ? def : it->second;
}

const ParamSpec& param_row(std::span<const ParamSpec> rows, std::string_view key) noexcept {
    for (const ParamSpec& row : rows) {
        if (row.name == key) return row;
    }
    std::fprintf(stderr, "no parameter row \"%.*s\"\n", int(key.size()), key.data());
    std::abort();
}

double row_value(const ParamMap& params, std::span<const ParamSpec> rows, std::string_view key) noexcept {
    const ParamSpec& row = param_row(rows, key);
    const auto it = params.find(key);
    return it == params.end() ? row.def : it->second;
}

double row_number(const ParamMap& params, std::span<const ParamSpec> rows, std::string_view key) noexcept {
    const ParamSpec& row = param_row(rows, key);
    const auto it = params.find(key);
    return it == params.end() || !std::isfinite(it->second) ? row.def : it->second;
}

ParamMap default_params(const BuiltinInfo& info) {
    ParamMap map;
    for (const ParamSpec& row : info.params) map.insert_or_assign(std::string(row.name), row.def);
    return map;
}

}  // namespace dsp
