/*
 * Turns the engine's listed registrations into one fixed table of plug-in rows, then lays that
 * table out as the C arrays a host reads: CLAP descriptors and VST3 records. Both stores walk
 * rows() from start to end, so an index from find() names the same plug-in in each array. Each
 * table is built by the first call that needs it, so callers need no set-up order.
 */
#include "desc.h"

#include "core/text.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#ifndef KORVANE_MAKER_URL
#define KORVANE_MAKER_URL "https://korvane.com"
#endif

namespace desc {
namespace {

std::vector<Def> listed_rows() {
    std::vector<Def> rows;
    for (const dsp::Registration& reg : dsp::registry()) {
        // Unlisted registrations are skipped, so a row index is not an index into the registry.
        if (!reg.listing) continue;
        const dsp::Listing& l = *reg.listing;
        // Def holds views, so the registry's texts must outlive the rows.
        rows.push_back(Def{reg.id, l.code, l.features, l.category, l.kind,
                           reg.record().editor.panel != dsp::Panel::none});
    }
    return rows;
}

const std::vector<Def>& all_rows() {
    static const std::vector<Def> rows = listed_rows();  // built once; lives as long as the bundle stays loaded
    return rows;
}

std::string_view kind_word(Kind kind) {
    switch (kind) {
        case Kind::instrument: return "instrument";
        case Kind::audio_effect: return "audio-effect";
        case Kind::note_effect: return "note-effect";
    }
    return "audio-effect";
}

// Every text a descriptor points to, owned here as a NUL-terminated string. A text with a NUL byte inside
// is stored empty, so a host never sees a silently shortened text.
class TextPool {
public:
    const char* add(std::string_view text) {
        if (text.find('\0') != std::string_view::npos) text = {};
        // The pointer must survive later adds: a short string may keep its characters inside the
        // string object, so a container that moved its elements would leave it dangling.
        return texts_.emplace_back(text).c_str();
    }

private:
    std::deque<std::string> texts_;  // a deque never moves what it holds
};

// The descriptors point into this object's own pool and lists, so it is built in place and must
// not be copied: a copy would still point into the first one.
struct DescStore {
    TextPool texts;
    std::vector<std::vector<const char*>> features;
    std::vector<clap_plugin_descriptor_t> descriptors;

    DescStore() {
        const char* vendor = texts.add(kVendor);
        const char* url = texts.add(maker_url());
        const char* version = texts.add(kVersion);
        const std::span<const Def> defs = rows();
        features.reserve(defs.size());
        descriptors.resize(defs.size());
        for (std::size_t i = 0; i < defs.size(); ++i) {
            const Def& row = defs[i];
            auto& list = features.emplace_back();
            list.push_back(texts.add(kind_word(row.kind)));
            for (std::string_view word : row.features) list.push_back(texts.add(word));
            // The feature array carries no length; this null ends it. An instrument with two
            // feature words gets four entries: the kind word, the two words and the null.
            list.push_back(nullptr);
            clap_plugin_descriptor_t& d = descriptors[i];
            d.clap_version = CLAP_VERSION_INIT;
            // id() returns a temporary string, so the descriptor needs the pool's copy.
            d.id = texts.add(row.id());
            d.name = texts.add(row.info().name);
            d.vendor = vendor;
            d.url = url;
            d.manual_url = url;
            d.support_url = url;
            d.version = version;
            d.description = texts.add(row.description());
            // Taken after the last push_back, since growth could move the list's buffer.
            d.features = list.data();
        }
    }
};

struct Vst3Store {
    TextPool texts;
    std::vector<clap_plugin_info_as_vst3_t> infos;

    Vst3Store() {
        const char* vendor = texts.add(kVendor);
        const std::span<const Def> defs = rows();
        infos.resize(defs.size());
        for (std::size_t i = 0; i < defs.size(); ++i) {
            infos[i].vendor = vendor;
            infos[i].componentId = nullptr;  // the bridge derives the class id from the CLAP id
            infos[i].features = texts.add(defs[i].category);
        }
    }
};

}  // namespace

std::string Def::id() const { return std::string(kIdPrefix) + std::string(id_word); }

const dsp::BuiltinInfo& Def::info() const {
    const dsp::BuiltinInfo* info = dsp::builtin_info(id_word);
    // DescStore reads the name and help of each row through here, so a row without a record ends
    // the process at the first descriptors() call.
    if (!info) {
        std::fputs("every plugin row names a built-in\n", stderr);
        std::abort();
    }
    return *info;
}

std::string first_sentence(std::string_view help) {
    std::size_t stop = help.find(". ");
    // The + 1 keeps the full stop: in "Warm tape. Adds hiss." the match is at 9, and the first 10
    // characters give "Warm tape.". An abbreviation followed by a space also ends the sentence.
    return std::string(core::trim_ascii(stop == std::string_view::npos ? help : help.substr(0, stop + 1)));
}

std::string Def::description() const { return first_sentence(info().help); }

// True for switchable and carrier ports too; sidechain_switch() and carrier() each pick out one of
// those cases.
bool Def::sidechain() const {
    return kind == Kind::audio_effect && info().sidechain != dsp::SidechainPort::none;
}

bool Def::sidechain_switch() const {
    return kind == Kind::audio_effect && info().sidechain == dsp::SidechainPort::switchable;
}

bool Def::carrier() const {
    return kind == Kind::audio_effect && info().sidechain == dsp::SidechainPort::carrier;
}

std::uint16_t Def::note_channels_apart() const {
    // The chord generator passes channel 16's notes through as they are, beside the chords of the others' keys.
    return id_word == "marlune" ? std::uint16_t(1u << 15) : std::uint16_t(0);
}

std::span<const Def> rows() { return all_rows(); }

std::size_t row_count() { return all_rows().size(); }

std::optional<std::pair<std::size_t, const Def*>> find(std::string_view full_id) {
    if (full_id.size() < kIdPrefix.size() || full_id.substr(0, kIdPrefix.size()) != kIdPrefix) return std::nullopt;
    // "com.korvane.marlune" leaves "marlune" once the 12 prefix characters are gone.
    std::string_view rest = full_id.substr(kIdPrefix.size());
    const std::span<const Def> defs = rows();
    for (std::size_t i = 0; i < defs.size(); ++i) {
        if (defs[i].id_word == rest) return std::pair{i, &defs[i]};
    }
    return std::nullopt;
}

// The array has no end marker; row_count() gives its length.
const clap_plugin_descriptor_t* descriptors() {
    static const DescStore store;  // built once; lives as long as the bundle stays loaded
    return store.descriptors.data();
}

const clap_plugin_info_as_vst3_t* vst3_infos() {
    static const Vst3Store store;
    return store.infos.data();
}

std::string_view maker_url() { return KORVANE_MAKER_URL; }

}  // namespace desc
