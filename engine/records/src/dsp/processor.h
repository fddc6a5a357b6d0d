// The one interface every processor of the engine follows, the per-call context, packed MIDI events,
// parameter rows and the built-in record of each plug-in id. Depends on nothing but the standard library.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dsp::tap {
class FxTap;
}
namespace tempo {
class TempoMap;
}

namespace dsp {

// One MIDI message in a 64-bit word: frame offset in bits 0-31, status in 32-39, data 1 in 40-47,
// data 2 in 48-55 and the message length (3, or 2 for program change and channel pressure) in 56-63.
struct MidiEvent {
    std::uint64_t bits = 0;

    static constexpr MidiEvent make(std::uint32_t offset, std::uint8_t status, std::uint8_t data1,
                                    std::uint8_t data2, std::uint8_t length = 3) noexcept {
        return MidiEvent{std::uint64_t(offset) | std::uint64_t(status) << 32 | std::uint64_t(data1) << 40 |
                         std::uint64_t(data2) << 48 | std::uint64_t(length) << 56};
    }
    constexpr std::uint32_t offset() const noexcept { return std::uint32_t(bits); }
    constexpr std::uint8_t status() const noexcept { return std::uint8_t(bits >> 32); }
    constexpr std::uint8_t data1() const noexcept { return std::uint8_t(bits >> 40); }
    constexpr std::uint8_t data2() const noexcept { return std::uint8_t(bits >> 48); }
    constexpr std::uint8_t length() const noexcept { return std::uint8_t(bits >> 56); }
    constexpr MidiEvent with_offset(std::uint32_t offset) const noexcept {
        return MidiEvent{(bits & ~std::uint64_t(0xffffffffu)) | offset};
    }
    friend constexpr bool operator==(MidiEvent, MidiEvent) = default;
};
static_assert(sizeof(MidiEvent) == 8);

struct TimeSig {
    std::uint32_t num = 4;
    std::uint32_t den = 4;
};

struct Sidechain {
    std::span<const float> left;
    std::span<const float> right;
};

// What one process or process_midi call receives besides the audio. Built by the runtime on the audio
// thread and borrowed for the call only.
struct ProcessCtx {
    std::span<const MidiEvent> events;
    double tempo = 120.0;
    TimeSig time_sig;
    std::uint64_t position = 0;
    std::optional<Sidechain> sidechain;
    const tempo::TempoMap* tempo_map = nullptr;  // the plug-in runtime always passes none
    float sample_rate = 48000.0f;
    bool playing = false;
};

// [audio thread] Splits frames [0, n) at the events' offsets (clamped to n): `render(from, count)` for each
// stretch before an event, `handle(event)` at its frame, then the stretch after the last one. Allocates nothing.
template <class Render, class Handle>
void split_at_events(std::span<const MidiEvent> events, std::size_t n, Render&& render, Handle&& handle) {
    std::size_t pos = 0;
    for (const MidiEvent e : events) {
        const std::size_t at = std::min<std::size_t>(e.offset(), n);
        if (at > pos) {
            render(pos, at - pos);
            pos = at;
        }
        handle(e);
    }
    if (n > pos) render(pos, n - pos);
}

// Parameter key to value. Ordered, with a transparent comparator so lookups by string_view never build
// a temporary string.
using ParamMap = std::map<std::string, double, std::less<>>;

// One parameter row: constant data, grouped per plug-in in parameter order.
struct ParamSpec {
    std::string_view name;  // the parameter key
    std::string_view unit;  // unit word; empty for plain numbers
    std::string_view help;  // one line; enumerated rows list their value names
    double min = 0.0;
    double max = 0.0;
    double def = 0.0;  // the default value
};

// The second audio input of an effect.
enum class SidechainPort : std::uint8_t {
    none,
    switchable,  // "Sidechain": used while the plug-in's "sc_external" switch is on
    carrier,     // "Carrier": always used, and the effect also takes notes for its own carrier voice
};

// How a row's values step, when the plug-in's own model says so rather than the row's unit.
enum class RowKind : std::uint8_t { continuous = 0, stepped = 1, boolean = 2, enumerated = 3 };

// What the runtime asks of a plug-in whose rows carry more meaning than their numbers (the two big
// synthesizers). Every function takes a row index below the record's row count.
struct RowModel {
    RowKind (*kind)(std::size_t row) noexcept = nullptr;
    // The value names of an enumerated row, entry v naming value v (also below the row's minimum); none for
    // other rows.
    std::optional<std::span<const std::string_view>> (*enum_names)(std::size_t row) = nullptr;
    // A structural row changes only through a whole parameter map; may be null (no structural rows).
    bool (*structural)(std::size_t row) noexcept = nullptr;
    // Builds the model's key index ahead of the audio thread; may be null.
    void (*warm)() = nullptr;
};

// The panel a plug-in's editor shows.
enum class Panel : std::uint8_t { none, toskel, gravlok, pruv, vocoder };

// A window size in points.
struct EditorSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A plug-in's own editor: its panel, the size it first opens at and the smallest size it takes.
struct EditorSpec {
    Panel panel = Panel::none;
    EditorSize preferred{};
    EditorSize minimum{};
};

// The built-in record of one plug-in id. Everything the runtime does differently for one plug-in comes
// from here.
struct BuiltinInfo {
    std::string_view id;
    std::string_view name;  // display name
    std::string_view help;  // a paragraph; its first sentence is the descriptor's description
    std::span<const ParamSpec> params;
    bool instrument = false;
    SidechainPort sidechain = SidechainPort::none;
    // The stepped value a written (key, value) pair takes; null where every row takes any value in range.
    double (*snap)(std::string_view key, double value) noexcept = nullptr;
    const RowModel* rows = nullptr;
    // A library counter whose change asks the runtime to rebuild the processor; null for most plug-ins.
    const std::atomic<std::uint64_t>* library_generation = nullptr;
    // An older id whose saved states the plug-in still reads, and the step that brings their parameters up to
    // date; empty and null for most plug-ins.
    std::string_view legacy_id{};
    void (*upgrade_legacy_params)(ParamMap& params) = nullptr;
    // The plug-in's editor; panel none for a plug-in without one.
    EditorSpec editor{};
};

// An object built off the audio thread for a processor to take in (type-erased; checked by dynamic_cast).
class Prebuilt {
public:
    virtual ~Prebuilt() = default;
};

// Where a processor's lines for the host's log go. Any thread may write to it, also after the processor is gone
// (a loader finishing late): once the instance it belongs to is destroyed the lines are dropped. Writing never
// waits for the host: a line made off the main thread is queued and reaches the host's log later, on the main
// thread.
class HostLog {
public:
    virtual ~HostLog() = default;
    // [any thread but the audio thread] One warning line, unless the line delivered last through this log with
    // an id carried the same id (the same load reported again by a rebuilt processor).
    virtual void warn_once(std::uint64_t id, const std::string& text) = 0;
};

// A line telling the log that something a state names cannot be used:
// "korvane: <what> <name> <fails> (<why>); <then>".
struct Unusable {
    std::string_view what;   // the family and the kind of thing: "pruv: the recording"
    std::string_view name;   // its path or name, any bytes
    std::string_view fails;  // "cannot be read"
    std::string_view why;    // the reason, any bytes
    std::string_view then;   // what plays meanwhile
};

// [any thread but the audio thread] Writes the line once for the key (a hash of what is reported; the id
// warn_once gets has its low bit set). The name is shown as core::shown_path shows it; a reason that quotes a
// path or a name quotes it shown (core::shown_path, core::shown_text), and its own line breaks are written as
// "; ", so that it stays one line.
void warn_unusable(HostLog& log, std::uint64_t key, const Unusable& line);

// A growable event list whose capacity the caller reserves in advance; process_midi never grows it.
using MidiOut = std::vector<MidiEvent>;

class Processor {
public:
    virtual ~Processor() = default;

    // [main thread] Sizes buffers so that no later call with at most max_frames frames allocates.
    virtual void prepare(std::size_t max_frames, float sample_rate) = 0;
    // [main or audio thread] Every parameter of the plug-in; a missing key reads as its row's default.
    virtual void set_params(const ParamMap& params) = 0;
    // [main thread] The instance's log, given before the state; a processor that reports nothing ignores it.
    virtual void set_log(std::shared_ptr<HostLog> log) { (void)log; }
    // [main thread] The plug-in's own state text; absent when the instance has none.
    virtual void set_state(const std::optional<std::string>& state) { (void)state; }
    // [main thread] Why the text last given to set_state could not be read (the processor then plays its
    // fallback); none when it read or there was none. The runtime passes it to the host's log.
    virtual std::optional<std::string> state_error() const { return std::nullopt; }
    // [audio thread] value is already clamped. False asks the caller to apply the whole map instead.
    virtual bool set_param_real(std::size_t index, double value) noexcept {
        (void)index;
        (void)value;
        return false;
    }
    // [audio thread] In place; both slices hold the call's frame count (at most max_frames).
    virtual void process(std::span<float> left, std::span<float> right, const ProcessCtx& ctx) noexcept = 0;
    // [audio thread] Note effects only. ctx.events is empty; the call's events come in `events`.
    virtual void process_midi(std::uint32_t frames, const ProcessCtx& ctx, std::span<const MidiEvent> events,
                              std::uint8_t cut, MidiOut& out) noexcept;
    // [audio thread] Clears signal state, keeps parameters.
    virtual void reset() noexcept = 0;
    // [audio thread] The object stays the caller's (it goes back to the main thread to be dropped); the
    // processor checks its type, takes what it needs out of it and answers true on a match.
    virtual bool install_prebuilt(Prebuilt& object) noexcept {
        (void)object;
        return false;
    }
    // [audio thread] Latency in samples at the present settings: what the next activation reports to the host.
    virtual std::size_t latency() const noexcept { return 0; }
    // [main or audio thread] The delay the host compensates until its next activation. From this call on the
    // output is delayed by exactly `frames`, whatever the settings do meanwhile: a setting that needs less delay
    // is padded to it, one that needs more keeps playing the last setting that fits until the processor is built
    // again at the next activation. latency() still answers what the present settings need, so the runtime can
    // ask the host for that restart. Called after prepare and set_params, before the processor plays (the
    // runtime holds every processor it builds, at the latency it read at activation): a processor may take the
    // setting that fits at once, without a fade. A processor whose latency no setting moves ignores it.
    virtual void hold_latency(std::size_t frames) noexcept { (void)frames; }
    // [audio thread] Whether the processor holds no sound: new or reset, and fed only exact zeros since, so
    // its lines, loops and filter states are all zero and whatever it plays from here on comes from input still
    // to come. A processor that answers true takes values set meanwhile at once (set_params lands them without a
    // glide: no sound could click), so it never plays the values in between and its tail is the present
    // values' alone. False (the default) where the processor does not follow this: its values glide as set.
    // Allocates nothing and is cheap enough to ask for every value change.
    virtual bool holds_nothing() const noexcept { return false; }
    // [main thread] True while the host renders faster than real time.
    virtual void set_offline(bool offline) { (void)offline; }
    // [main thread] The meter and trace hub the editor reads.
    virtual std::shared_ptr<tap::FxTap> tap() = 0;
};

// [any thread] The value under key, or def when the key is absent.
double get(const ParamMap& params, std::string_view key, double def);

// [any thread] The row named key, found by a scan in row order. A key the rows lack is a programming error:
// the call names it on stderr and aborts. Allocates nothing.
const ParamSpec& param_row(std::span<const ParamSpec> rows, std::string_view key) noexcept;

// [any thread] The value under key, or its row's default when the map lacks the key; aborts like param_row.
// Processors read their parameters this way, so every default lives in the plug-in's record only.
double row_value(const ParamMap& params, std::span<const ParamSpec> rows, std::string_view key) noexcept;

// [any thread] As row_value, and the row's default also when the map holds a value that is not a finite number
// (NaN or an infinity), for processors that take any map; aborts like param_row.
double row_number(const ParamMap& params, std::span<const ParamSpec> rows, std::string_view key) noexcept;

// [any thread] Every row name of the record mapped to its default.
ParamMap default_params(const BuiltinInfo& info);

}  // namespace dsp
