// The NAM capture record: what a ".nam" file holds once read and checked, kept inside a rig and so inside the
// plug-in state. Depends on the standard library, nlohmann's forward declarations and core/json_strict's bound.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_strict.h"
#include "toskel/nam/result.h"

namespace toskel::nam {

// The deepest nesting of a capture file and of the capture's JSON form, the document's own level counted. A rig
// keeps that form one level below its root, and every document is read back with at most
// core::json_strict::kMaxDepth levels: a capture that reads is thereby one that a rig holding it reads back with.
inline constexpr std::size_t kMaxCaptureDepth = core::json_strict::kMaxDepth - 1;

// A plain value: copying copies every field, and nothing changes it after it is made.
struct Capture {
    std::string name;          // metadata name, else the file's stem, else "NAM capture"
    std::string file;          // last component of the path it was read from; empty when none
    std::string architecture;  // "WaveNet", "LSTM", "Linear" or whatever the file says
    std::string config;        // the file's "config" value as compact JSON text, keys in sorted order
    std::string weights;       // every weight as a little-endian 32-bit float, base64 without padding
    double sample_rate = 48000.0;
    std::string version;     // not trimmed; empty when absent
    std::string gear_type;   // trimmed; empty when absent
    std::string gear;        // make and model, the non-empty ones joined by one space
    std::string tone_type;   // trimmed; empty when absent
    std::string modeled_by;  // trimmed; empty when absent
    std::optional<double> loudness;

    // Reads the whole text of a ".nam" file and checks it by building its network once. `path` only gives
    // the fallback name and `file`. Allocates; never on the audio thread.  [any thread]
    static Result<Capture> parse(std::string_view text, std::string_view path);

    // One line describing the network, e.g. "WaveNet (standard), 16 channels, 10 + 10 layers".  [any thread]
    std::string about() const;

    // Whether the capture already holds a speaker cabinet (judged by its gear type).  [any thread]
    bool has_cab() const;

    // The weights decoded from their text; none when the text is not valid base64.  [any thread]
    std::optional<std::vector<float>> weight_list() const;

    // The record's JSON form inside the rig JSON, as compact text.  [any thread]
    std::string to_json() const;

    // Reads the JSON form back: null gives none. Errors name the field ("missing field `name`").  [any thread]
    static Result<std::optional<Capture>> from_json(std::string_view text);

    friend bool operator==(const Capture& a, const Capture& b);
};

// The JSON form as a document value, for the rig JSON writer and reader. `write_json` gives null for no
// record; `read_json` takes null, an object or an array of the fields in order. Reading a parsed document
// cannot see keys given twice: `Capture::from_json` on the text does.  [any thread]
void write_json(nlohmann::json& out, const std::optional<Capture>& capture);
// A field that does not read is named by its path below `path` ("nam" gives "\"nam.name\": ...").
Result<std::optional<Capture>> read_json(const nlohmann::json& value, std::string_view path = {});

}  // namespace toskel::nam
