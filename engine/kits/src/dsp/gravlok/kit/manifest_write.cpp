// The kit document's writer and the compact assignment list. Keys go in record order (an ordered JSON object);
// 32-bit values are written in their own shortest form, not that of their widened double.
#include <nlohmann/json.hpp>

#include "core/json_number.h"
#include "core/json_write.h"
#include "dsp/gravlok/kit/manifest.h"

namespace dsp::gravlok::kit {
namespace {

using ojson = nlohmann::ordered_json;

// `out[k]` looks for the key before adding it, so a key met twice would keep its first place and
// take the last value.
ojson params(const Params& p) {
    ojson out = ojson::object();
    for (const auto& [k, v] : p) out[k] = v;
    return out;
}

ojson params_by_name(const ParamsByName& p) {
    ojson out = ojson::object();
    for (const auto& [k, v] : p) out[k] = params(v);
    return out;
}

// The bytes become JSON numbers, not characters: a velocity range of 0 to 127 is written as
// [0,127].
ojson range(std::pair<std::uint8_t, std::uint8_t> r) { return ojson::array({r.first, r.second}); }

ojson rr_def(const RrDef& r) {
    ojson files = ojson::object();
    for (const auto& [mic, file] : r.files) files[mic] = file;
    ojson out = ojson::object();
    out["files"] = std::move(files);
    // Widened to a double, a gain of 0.1f would be written as 0.10000000149011612; shortened on
    // its own it stays 0.1.
    out["gain_db"] = core::shortest_f32(r.gain_db);
    return out;
}

ojson layer_def(const LayerDef& l) {
    ojson rr = ojson::array();
    for (const RrDef& r : l.rr) rr.push_back(rr_def(r));
    ojson out = ojson::object();
    out["vel"] = range(l.vel);
    out["rr"] = std::move(rr);
    return out;
}

ojson pad_def(const PadDef& p) {
    ojson layers = ojson::array();
    for (const LayerDef& l : p.layers) layers.push_back(layer_def(l));
    ojson out = ojson::object();
    out["note"] = p.note;
    out["name"] = p.name;
    out["group"] = p.group;
    // A pad without a choke still gets the key, as null, while empty settings below leave theirs
    // out.
    out["choke"] = p.choke ? ojson(*p.choke) : ojson(nullptr);
    out["layers"] = std::move(layers);
    if (!p.settings.empty()) out["settings"] = params(p.settings);
    return out;
}

ojson mix_def(const MixDef& m) {
    ojson out = ojson::object();
    out["name"] = m.name;
    out["about"] = m.about;
    out["pads"] = params_by_name(m.pads);
    out["mics"] = params_by_name(m.mics);
    out["bus"] = params(m.bus);
    return out;
}

template <class T>
ojson or_null(const std::optional<T>& v) {
    // Both branches are spelled as ojson because the conditional needs one type; an absent value
    // becomes null instead of a missing key.
    return v ? ojson(*v) : ojson(nullptr);
}

std::string dump(ojson v, int indent) {
    // Texts from the reader are valid UTF-8; a kit made in code might not be, and writing never fails.
    return core::json_text(std::move(v), indent);
}

}  // namespace

std::string write_manifest(const Manifest& kit) {
    // Building the pads first does not put them first: a key's place is set when it is assigned to
    // `out`, so reordering the assignments below reorders the document.
    ojson pads = ojson::array();
    for (const PadDef& p : kit.pads) pads.push_back(pad_def(p));
    ojson out = ojson::object();
    out["format"] = kit.format;
    out["id"] = kit.id;
    out["name"] = kit.name;
    out["category"] = kit.category;
    out["tags"] = kit.tags;
    out["about"] = kit.about;
    out["license"] = kit.license;
    out["credit"] = kit.credit;
    out["source"] = kit.source;
    out["mics"] = kit.mics;
    // Level, mix and mixes are written only when they hold something, so a plain kit's document
    // lacks these keys.
    if (kit.level_db != 0) out["level_db"] = core::shortest_f32(kit.level_db);
    out["pads"] = std::move(pads);
    if (!kit.mix.empty()) out["mix"] = params_by_name(kit.mix);
    if (!kit.mixes.empty()) {
        ojson mixes = ojson::array();
        for (const MixDef& m : kit.mixes) mixes.push_back(mix_def(m));
        out["mixes"] = std::move(mixes);
    }
    return dump(std::move(out), 2);
}

std::string write_assigns(const std::vector<Assign>& samples) {
    ojson out = ojson::array();
    for (const Assign& a : samples) {
        ojson one = ojson::object();
        one["note"] = a.note;
        one["file"] = a.file;
        one["mode"] = a.mode;
        // Absent values are written as null, so each entry has the same seven keys whatever the
        // assignment leaves open.
        one["layer"] = or_null(a.layer);
        one["vel"] = a.vel ? range(*a.vel) : ojson(nullptr);
        one["mic"] = or_null(a.mic);
        one["name"] = or_null(a.name);
        out.push_back(std::move(one));
    }
    // An indent of -1 is the library's compact form, without line breaks; the kit document above
    // uses 2.
    return dump(std::move(out), -1);
}

}  // namespace dsp::gravlok::kit
