// The CLAP extensions every instance offers: parameters, state, latency, tail, render mode and the port
// layouts that follow from the plug-in's row.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "dsp/registry.h"
#include "plugin.h"
#include "rt/denormals.h"
#include "state.h"
#include "core/json_number.h"
#include "core/utf8.h"

namespace plugin {
namespace {

constexpr std::size_t kReadChunk = 16384;
// The largest saved state read: far above any real one (a capture's weights run to a few MiB), and refused
// before it is parsed, so a damaged or hostile file costs neither seconds nor gigabytes.
constexpr std::size_t kMaxStateBytes = std::size_t(64) << 20;

Instance& self(const clap_plugin_t* p) { return *Instance::from(p); }

// Copies text into a C buffer of `size` bytes, cut at a character boundary, NUL-terminated.
void copy_text(char* out, std::size_t size, std::string_view text) {
    if (size == 0) return;
    std::size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Parameters.

std::uint32_t params_count(const clap_plugin_t* p) { return std::uint32_t(self(p).table().defs.size()); }

bool params_info(const clap_plugin_t* p, std::uint32_t index, clap_param_info_t* info) {
    const params::Table& t = self(p).table();
    if (!info || index >= t.defs.size()) return false;
    const params::ParamDef& d = t.defs[index];
    std::memset(info, 0, sizeof(*info));
    info->id = d.id;
    switch (d.kind) {
        case params::kContinuous: info->flags = CLAP_PARAM_IS_AUTOMATABLE; break;
        case params::kChoice: info->flags = CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM; break;
        default: info->flags = CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_STEPPED; break;
    }
    info->cookie = nullptr;
    copy_text(info->name, sizeof(info->name), d.name);
    copy_text(info->module, sizeof(info->module), d.module);
    info->min_value = d.min;
    info->max_value = d.max;
    info->default_value = d.def;
    return true;
}

bool params_value(const clap_plugin_t* p, clap_id id, double* out) {
    Instance& inst = self(p);
    auto index = inst.table().index_of(id);
    if (!index || !out) return false;
    *out = inst.shared().value(*index);
    return true;
}

bool params_to_text(const clap_plugin_t* p, clap_id id, double value, char* out, std::uint32_t size) {
    const params::Table& t = self(p).table();
    auto index = t.index_of(id);
    if (!index || !out || size == 0) return false;
    copy_text(out, size, t.value_to_text(*index, value));
    return true;
}

bool params_from_text(const clap_plugin_t* p, clap_id id, const char* text, double* out) {
    const params::Table& t = self(p).table();
    auto index = t.index_of(id);
    if (!index || !text || !out || !core::is_utf8(text)) return false;
    const params::Table::TextRead read = t.read_text(*index, text);
    // The host's box only learns that the text was refused; its log says why where that helps (a number that
    // could be several value names names them).
    if (!read.refused.empty()) {
        self(p).log(CLAP_LOG_WARNING, fmt::format("korvane: {}: {}", self(p).table().plugin, read.refused));
    }
    if (!read.value) return false;
    *out = *read.value;
    return true;
}

void params_flush(const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) {
    Instance& inst = self(p);
    if (inst.shared().active.load(std::memory_order_acquire) && inst.bridge()) {
        // An audio call like process: the processor's parameter changes run in the same floating-point mode.
        rt::DenormalGuard guard;
        inst.bridge()->flush(inst.shared(), inst.host(), in, inst.gui(), out);
        return;
    }
    // Inactive, on the main thread: echo the editor's gestures and values, store the host's values.
    rt::GuiEv ev;
    while (inst.gui().pop(ev)) rt::emit_gui(out, inst.table(), ev);
    if (!in || !in->size || !in->get) return;
    const std::uint32_t n = in->size(in);
    for (std::uint32_t i = 0; i < n; ++i) {
        const clap_event_header_t* h = in->get(in, i);
        if (!h || h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE) continue;
        const auto* v = reinterpret_cast<const clap_event_param_value_t*>(h);
        if (auto index = inst.table().index_of(v->param_id)) rt::store_value(inst.shared(), inst.table(), *index, v->value);
    }
}

const clap_plugin_params_t kParams = {params_count, params_info, params_value, params_to_text, params_from_text,
                                      params_flush};

// State.

bool state_save(const clap_plugin_t* p, const clap_ostream_t* stream) {
    if (!stream || !stream->write) return false;
    Instance& inst = self(p);
    dsp::ParamMap values;
    for (auto& [key, value] : inst.table().saved_list(inst.shared().values())) values.insert_or_assign(key, value);
    const std::string bytes = state::Saved::make(inst.row().id(), std::move(values), inst.state()).encode();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::int64_t n = stream->write(stream, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

bool state_load(const clap_plugin_t* p, const clap_istream_t* stream) {
    if (!stream || !stream->read) return false;
    Instance& inst = self(p);
    // A refused state is one line in the host's log, with the reason: the host only learns that it failed.
    const auto refused = [&](std::string_view why) {
        inst.log(CLAP_LOG_ERROR, fmt::format("korvane: {}: the saved state was not loaded: {}; the plug-in keeps its "
                                             "present settings",
                                             inst.row().id_word, why));
        return false;
    };
    std::string bytes;
    char chunk[kReadChunk];
    for (;;) {
        const std::int64_t n = stream->read(stream, chunk, sizeof(chunk));
        if (n < 0) return refused("the host's stream failed while it was read");
        if (n == 0) break;
        if (bytes.size() + std::size_t(n) > kMaxStateBytes) {
            inst.log(CLAP_LOG_ERROR, fmt::format("korvane: {}: the saved state is larger than 64 MiB and was not "
                                                 "loaded; the plug-in keeps its present settings",
                                                 inst.row().id_word));
            return false;
        }
        bytes.append(chunk, std::size_t(n));
    }
    auto doc = state::Saved::decode(bytes);
    if (!doc) return refused(doc.error());
    if (doc->plugin != inst.row().id()) {
        // A document of another plug-in is refused, not converted; a plug-in whose record names a legacy id reads
        // the documents it wrote under that id, brought up to date by the record's step.
        const dsp::BuiltinInfo& info = inst.row().info();
        if (info.legacy_id.empty() || info.upgrade_legacy_params == nullptr ||
            doc->plugin != std::string(desc::kIdPrefix).append(info.legacy_id))
            return refused(fmt::format("state is for {}, not {}", core::shown_text(doc->plugin, false), inst.row().id()));
        info.upgrade_legacy_params(doc->params);
    }

    // A plug-in that reads no state text of its own keeps none, whatever a document carries.
    if (const dsp::Registration* row = dsp::registration(inst.row().id_word); !row || !row->state_text) {
        doc->state.reset();
    }

    const params::Table& t = inst.table();
    std::vector<double> values(t.defs.size());
    std::vector<std::string_view> absent;  // the parameters the document gives no value for
    std::vector<std::string> held;         // the values no control sets, with what plays instead
    for (std::size_t i = 0; i < t.defs.size(); ++i) {
        const params::ParamDef& def = t.defs[i];
        auto it = doc->params.find(def.key);
        if (it == doc->params.end()) absent.push_back(def.key);
        values[i] = it == doc->params.end() ? def.def : t.clean(i, it->second);
        if (it == doc->params.end()) continue;
        if (std::isnan(it->second)) {
            held.push_back(fmt::format("\"{}\": null is not a number, so it plays at its default {}", def.key,
                                       core::number_text(values[i])));
        } else if (it->second < def.min || it->second > def.max) {
            held.push_back(core::outside_range(def.key, it->second, def.min, def.max, values[i]));
        }
    }
    // The audio thread lags; nothing changed.
    if (!inst.load(values, std::move(doc->state))) return refused("the audio thread has not taken the last state yet");
    // A parameter the document does not give plays at its default: the log names them (the first few).
    if (!absent.empty()) {
        constexpr std::size_t kNamed = 8;
        std::string names;
        for (std::size_t i = 0; i < absent.size() && i < kNamed; ++i) names.append(i ? ", " : "").append(absent[i]);
        if (absent.size() > kNamed) names += fmt::format(" and {} more", absent.size() - kNamed);
        inst.log(CLAP_LOG_WARNING, fmt::format("korvane: {}: the saved state gives no value for {} of its {} "
                                               "parameters ({}), so {} at {} default",
                                               inst.row().id_word, absent.size(), t.defs.size(), names,
                                               absent.size() == 1 ? "it plays" : "they play",
                                               absent.size() == 1 ? "its" : "their"));
    }
    // A value outside what its control sets (a document written by hand or by another program) plays held to
    // the nearer end of the range: the log names each, as the state texts' readers do.
    if (!held.empty()) {
        std::string said;
        for (const std::string& h : held) said.append(said.empty() ? "" : "; ").append(h);
        inst.log(CLAP_LOG_WARNING, fmt::format("korvane: {}: the saved state gives {} {} a value no control sets ({}); "
                                               "the rest of it is used",
                                               inst.row().id_word, held.size(),
                                               held.size() == 1 ? "parameter" : "parameters", said));
    }
    if (const clap_host_params_t* hp = inst.host_params(); hp && hp->rescan) hp->rescan(inst.host(), CLAP_PARAM_RESCAN_VALUES);
    return true;
}

const clap_plugin_state_t kState = {state_save, state_load};

// Latency, tail, render.

// What the host read at the last activation: the latency it compensates until the next one (CLAP lets the latency
// change only in activate; a value that needs another asks for a restart).
std::uint32_t latency_get(const clap_plugin_t* p) { return self(p).shared().latency.load(std::memory_order_acquire); }
const clap_plugin_latency_t kLatency = {latency_get};

// Worked out by the audio thread from the parameters in force; endless until the first activation. Each answer
// is noted (the shortest since the host was last told), so a tail longer than one the host read is told to it
// however it learned of that one.
std::uint32_t tail_get(const clap_plugin_t* p) {
    if (self(p).row().kind == desc::Kind::note_effect) return 0;
    rt::Shared& shared = self(p).shared();
    const std::uint32_t tail = shared.tail.load(std::memory_order_acquire);
    shared.note_tail_read(tail);
    return tail;
}
const clap_plugin_tail_t kTail = {tail_get};

bool render_hard_realtime(const clap_plugin_t*) { return false; }

bool render_set(const clap_plugin_t* p, clap_plugin_render_mode mode) {
    return self(p).set_render_offline(mode == CLAP_RENDER_OFFLINE);
}
const clap_plugin_render_t kRender = {render_hard_realtime, render_set};

// Ports.

std::uint32_t audio_count(const clap_plugin_t* p, bool is_input) {
    const desc::Def& row = self(p).row();
    if (row.kind == desc::Kind::instrument) return is_input ? 0 : 1;
    if (!is_input) return 1;
    return row.sidechain() ? 2 : 1;
}

bool audio_get(const clap_plugin_t* p, std::uint32_t index, bool is_input, clap_audio_port_info_t* info) {
    if (!info || index >= audio_count(p, is_input)) return false;
    const desc::Def& row = self(p).row();
    std::memset(info, 0, sizeof(*info));
    info->id = index;
    info->channel_count = 2;
    info->port_type = CLAP_PORT_STEREO;
    if (index == 0) {
        copy_text(info->name, sizeof(info->name), is_input ? "Input" : "Output");
        info->flags = CLAP_AUDIO_PORT_IS_MAIN;
        info->in_place_pair = row.kind == desc::Kind::audio_effect ? 0 : CLAP_INVALID_ID;
    } else {
        copy_text(info->name, sizeof(info->name), row.carrier() ? "Carrier" : "Sidechain");
        info->flags = 0;
        info->in_place_pair = CLAP_INVALID_ID;
    }
    return true;
}
const clap_plugin_audio_ports_t kAudioPorts = {audio_count, audio_get};

std::uint32_t note_count(const clap_plugin_t* p, bool is_input) {
    const desc::Def& row = self(p).row();
    if (is_input) return 1;
    return row.kind == desc::Kind::note_effect ? 1 : 0;
}

bool note_get(const clap_plugin_t* p, std::uint32_t index, bool is_input, clap_note_port_info_t* info) {
    if (!info || index >= note_count(p, is_input)) return false;
    std::memset(info, 0, sizeof(*info));
    info->id = 0;
    if (is_input) {
        info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
        info->preferred_dialect = CLAP_NOTE_DIALECT_CLAP;
        copy_text(info->name, sizeof(info->name), "Notes");
    } else {
        info->supported_dialects = CLAP_NOTE_DIALECT_MIDI;
        info->preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
        copy_text(info->name, sizeof(info->name), "Chords");
    }
    return true;
}
const clap_plugin_note_ports_t kNotePorts = {note_count, note_get};

}  // namespace

const void* extension(const Instance& instance, const char* id) {
    if (!id) return nullptr;
    const std::string_view ext(id);
    const desc::Def& row = instance.row();
    if (ext == CLAP_EXT_TAIL) return &kTail;
    if (ext == CLAP_EXT_STATE) return &kState;
    if (ext == CLAP_EXT_PARAMS) return &kParams;
    if (ext == CLAP_EXT_RENDER) return &kRender;
    if (ext == CLAP_EXT_LATENCY) return &kLatency;
    if (ext == CLAP_EXT_NOTE_PORTS) {
        const bool notes = row.kind != desc::Kind::audio_effect || row.carrier();
        return notes ? &kNotePorts : nullptr;
    }
    if (ext == CLAP_EXT_AUDIO_PORTS) return row.kind == desc::Kind::note_effect ? nullptr : &kAudioPorts;
    if (const EditorHooks* hooks = editor_hooks(); hooks && hooks->extension && row.editor)
        return hooks->extension(instance, ext);
    return nullptr;
}

}  // namespace plugin
