/*
 * Carries a panel's edits, notes and commands to the plug-in instance. Parameter edits and notes
 * leave as events through push(), changed state through edit_state(). A command runs on a copy of
 * the cached model, and the parameters and state that differ afterwards are what reaches the
 * instance. A request runs the same way on a worker, and its answer is later fetched by key with
 * reply(). Open gestures, the cached model and pending note ends live in HostState, so they
 * outlast this object.
 */
#include "gui/plug_host.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "commands/pruv_cmd.h"
#include "commands/router.h"

namespace gui {
namespace {

constexpr double kApplyEpsilon = 1e-12;
constexpr double kAuditionSeconds = 0.6;
constexpr std::uint8_t kAuditionVelocity = 110;

// A JSON object's entry as a non-negative integer.
std::optional<std::uint64_t> whole(const nlohmann::json& args, const char* name) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(name);
    if (it == args.end()) return std::nullopt;
    // A parsed 5 is stored as unsigned but a 5 assigned from a C++ int as signed, so both kinds
    // are accepted; -1 and 5.0 give nothing.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return std::uint64_t(it->get<std::int64_t>());
    return std::nullopt;
}

bool is_audition(std::string_view name) { return name.size() > 8 && name.ends_with("_audition"); }

}  // namespace

// The live value comes first, then the row's default, then 0, so a key missing from the instance's
// table still gives a number.
double PlugHost::model(std::string_view key) {
    if (auto i = inst_.table().index_by_name(key)) return inst_.shared().value(*i);
    if (const dsp::ParamSpec* row = spec(key)) return row->def;
    return 0.0;
}

void PlugHost::push(const rt::GuiEv& ev) {
    inst_.push_gui(ev);
    dirty_ = true;
}

// Without a gesture, an edit on an idle parameter pushes begin, value, end. With one, whatever its
// text, the end is left to end() or end_all(). Unknown keys are skipped.
void PlugHost::send(std::span<const Edit> edits, std::optional<std::string> gesture) {
    const params::Table& table = inst_.table();
    for (const Edit& e : edits) {
        auto found = table.index_by_name(e.key);
        if (!found) continue;
        const auto i = std::uint32_t(*found);
        const double v = table.clean(i, e.value);
        inst_.shared().set_value(i, v);
        bool stays_open = true;
        // A gesture already open on this parameter is reused and stays open, since a second begin
        // would have no matching end.
        if (std::find(ed_.gestures.begin(), ed_.gestures.end(), i) == ed_.gestures.end()) {
            ed_.gestures.push_back(i);
            push(rt::GuiEv::gesture_begin(i));
            stays_open = gesture.has_value();
        }
        push(rt::GuiEv::set_value(i, v));
        if (!stays_open) {
            ed_.gestures.erase(std::find(ed_.gestures.begin(), ed_.gestures.end(), i));
            push(rt::GuiEv::gesture_end(i));
        }
    }
}

void PlugHost::begin(std::string_view key) {
    auto found = inst_.table().index_by_name(key);
    if (!found) return;
    const auto i = std::uint32_t(*found);
    if (std::find(ed_.gestures.begin(), ed_.gestures.end(), i) != ed_.gestures.end()) return;
    ed_.gestures.push_back(i);
    push(rt::GuiEv::gesture_begin(i));
}

void PlugHost::end(std::string_view key) {
    auto found = inst_.table().index_by_name(key);
    if (!found) return;
    const auto i = std::uint32_t(*found);
    auto it = std::find(ed_.gestures.begin(), ed_.gestures.end(), i);
    if (it == ed_.gestures.end()) return;
    ed_.gestures.erase(it);
    push(rt::GuiEv::gesture_end(i));
}

void PlugHost::end_all() {
    while (!ed_.gestures.empty()) {
        const std::uint32_t i = ed_.gestures.back();
        ed_.gestures.pop_back();
        push(rt::GuiEv::gesture_end(i));
    }
}

commands::model::Plugin PlugHost::fresh(plugin::Instance& inst) {
    commands::model::Plugin m;
    m.id = "plugin";
    m.kind = std::string(inst.row().id_word);
    m.name = m.kind;
    const params::Table& table = inst.table();
    for (std::size_t i = 0; i < table.defs.size(); ++i)
        if (table.defs[i].dsp_index) m.params.insert_or_assign(std::string(table.defs[i].key), inst.shared().value(i));
    m.state = inst.state();
    return m;
}

// While the edit count stands still only the parameter values are read again, which spares copying
// the whole state each time.
void PlugHost::refresh() {
    if (!ed_.model || ed_.model->first != inst_.edit_count()) ed_.model.emplace(inst_.edit_count(), fresh(inst_));
    const params::Table& table = inst_.table();
    dsp::ParamMap& values = ed_.model->second.params;
    for (std::size_t i = 0; i < table.defs.size(); ++i) {
        if (!table.defs[i].dsp_index) continue;
        auto it = values.find(table.defs[i].key);
        if (it != values.end()) it->second = inst_.shared().value(i);
    }
}

commands::model::Plugin PlugHost::model_copy() {
    refresh();
    return ed_.model ? ed_.model->second : fresh(inst_);
}

// Keys missing from `before` count as changed, and keys missing from `after` are never visited, so
// dropping a parameter sends nothing. State is compared and replaced as a whole.
void PlugHost::apply(const commands::model::Plugin& before, const commands::model::Plugin& after) {
    std::vector<Edit> changed;
    for (const auto& [key, value] : after.params) {
        auto it = before.params.find(key);
        if (it == before.params.end() || std::abs(value - it->second) > kApplyEpsilon) changed.push_back({key, value});
    }
    if (!changed.empty()) send(changed);
    if (after.state != before.state) inst_.edit_state(after.state);
}

void PlugHost::take(std::string_view name, const commands::model::Plugin& before,
                    const commands::model::Plugin& after, const nlohmann::json& reply) {
    apply(before, after);
    // Read after the first apply, so the second comparison holds nothing but what settle()
    // changed.
    commands::model::Plugin now = model_copy();
    commands::model::Plugin settled = now;
    if (commands::settle(settled, name, before, reply)) apply(now, settled);
}

// Audition names play a note and return before the router; other names edit a model copy, which is
// applied only when the reply is ok.
void PlugHost::command(std::string_view name, nlohmann::json args) {
    if (is_audition(name)) {
        std::uint64_t key = 60;
        double seconds = kAuditionSeconds;
        if (name == "pruv_audition") {
            // The vocal slice instrument picks the key and the length from its cuts.
            const std::optional<commands::pruv::Audition> cut = commands::pruv::audition_note(model_copy(), args);
            if (!cut) return;
            key = cut->key;
            seconds = cut->seconds;
        } else if (auto pad = whole(args, "pad")) {
            // Clamped while still 64 bits wide: 300 becomes 127, where narrowing first would give
            // 44.
            key = std::min<std::uint64_t>(*pad, 127);
        } else if (auto note = whole(args, "note")) {
            key = std::min<std::uint64_t>(*note, 127);
        }
        std::uint8_t velocity = kAuditionVelocity;
        // Zero is raised to 1 because a MIDI note-on with velocity 0 means note-off.
        if (auto v = whole(args, "velocity")) velocity = *v == 0 ? 1 : std::uint8_t(std::min<std::uint64_t>(*v, 127));
        push(rt::GuiEv::note_on(std::uint8_t(key), velocity));
        // Only the due time is noted here: with the default length, a note started at 10.0 s is
        // due to end at 10.6 s.
        ed_.note_offs.push_back({std::uint8_t(key), now_ + seconds});
        // A host may have stopped calling process() on an idle plug-in, so it is asked to resume
        // and the queued note can be heard.
        if (const clap_host_t* h = inst_.host(); h && h->request_process) h->request_process(h);
        return;
    }
    commands::model::Plugin before = model_copy();
    commands::model::Plugin after = before;
    auto reply = commands::plugin_command(after, name, args);
    if (!reply) return;
    if (!reply->ok()) {
        status(reply->error(), true);
        return;
    }
    apply(before, after);
}

// Each worker shares ownership of the channel. Finished threads are joined first so they don't
// pile up, and a thread that can't start becomes a status line instead of an exception in the
// panel.
void PlugHost::request(std::string_view key, std::string_view name, nlohmann::json args) {
    if (!ed_.requests) ed_.requests = std::make_shared<Channel>();
    ed_.workers.reap();
    try {
        ed_.workers.start(ed_.requests, std::string(key), std::string(name), std::move(args), model_copy());
    } catch (const std::system_error& e) {
        status(e.code().message(), true);
    }
}

// The answer is moved out and erased, so it is handed over once.
std::optional<PlugHost::Answer> PlugHost::reply(std::string_view key) {
    auto it = ed_.replies.find(key);
    if (it == ed_.replies.end()) return std::nullopt;
    Answer answer = std::move(it->second);
    ed_.replies.erase(it);
    return answer;
}

// Only records the wish, copying the views' contents; a dialog still pending is replaced.
void PlugHost::pick_file(std::string_view key, std::string_view title, std::string_view filter,
                         std::span<const std::string> extensions, std::string_view drop) {
    ed_.dialog = PendingDialog{std::string(key), std::string(title), std::string(filter),
                               std::vector<std::string>(extensions.begin(), extensions.end()), std::string(drop)};
}

void PlugHost::status(std::string_view text, bool is_error) { ed_.status = StatusLine{std::string(text), is_error, now_}; }

std::optional<std::vector<std::string>> PlugHost::pending_drop() {
    if (!ed_.dropped) return std::nullopt;
    return ed_.dropped->paths;
}

void PlugHost::take_drop() { ed_.dropped.reset(); }

}  // namespace gui
