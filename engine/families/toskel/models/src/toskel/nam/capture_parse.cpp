// Reading a ".nam" file. The text is read as a stream of JSON events rather than a whole document tree:
// weights go straight into a list of floats (a tree would cost 16 bytes a weight), keys the reader does not use
// are passed over, and only "config" is kept as a tree. The strict reader in front bounds the nesting; keys given
// twice are let through, the last one counting.
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_number.h"
#include "core/json_strict.h"
#include "core/text.h"
#include "toskel/nam/base64.h"
#include "toskel/nam/capture.h"
#include "toskel/nam/net_build.h"
#include "toskel/nam/text.h"

namespace toskel::nam {
namespace {

using nlohmann::json;

// Values kept in "config": real configurations hold a few dozen.
constexpr std::size_t kMaxConfigValues = std::size_t(1) << 20;

// The six texts from name to modeled_by stand in the order of Found::meta_text, because
// assign_metadata subtracts name to find the slot: gear_type is 10, name is 7, so slot 3. Moving
// one, or putting another value between them, would send texts to the wrong slots.
enum class Field { none, architecture, config, weights, sample_rate, version, metadata, name, gear_make,
                   gear_model, gear_type, tone_type, modeled_by, loudness };

// Matched exactly, case included. An unknown key gives none: a scalar under it is dropped by
// assign_root, a container is passed over in a skip frame.
Field root_field(std::string_view key) {
    if (key == "architecture") return Field::architecture;
    if (key == "config") return Field::config;
    if (key == "weights") return Field::weights;
    if (key == "sample_rate") return Field::sample_rate;
    if (key == "version") return Field::version;
    if (key == "metadata") return Field::metadata;
    return Field::none;
}

// Kept apart from the root keys, so a "name" at the root or a "version" inside the metadata counts
// as unknown.
Field metadata_field(std::string_view key) {
    if (key == "name") return Field::name;
    if (key == "gear_make") return Field::gear_make;
    if (key == "gear_model") return Field::gear_model;
    if (key == "gear_type") return Field::gear_type;
    if (key == "tone_type") return Field::tone_type;
    if (key == "modeled_by") return Field::modeled_by;
    if (key == "loudness") return Field::loudness;
    return Field::none;
}

// What the file says, as far as the reader cares. Keys given twice: the last one counts.
struct Found {
    bool root_object = false;
    std::optional<std::string> architecture;
    bool has_config = false;
    json config;
    // Being there is tracked apart from the list, so that an empty array still counts as weights,
    // while a text or an object under the key does not.
    enum class Weights { absent, not_array, array } weights = Weights::absent;
    // Both flags let the read go on and are judged by parse afterwards; a repeated "weights" key
    // resets them together with the list.
    bool weight_not_number = false;
    bool weight_beyond = false;  // a weight beyond the 32-bit float range
    std::vector<float> weight_list;
    std::optional<double> sample_rate;
    std::optional<std::string> version;
    std::optional<std::string> meta_text[6];  // name, gear_make, gear_model, gear_type, tone_type, modeled_by
    std::optional<double> loudness;

    // Set just before the reader stops the read, so that parse can tell this stop from a fault in
    // the JSON.
    bool config_too_large = false;
};

// The stack mirrors the open containers, the innermost last, and the context of the top frame
// decides what an event means. In {"config":{"a":[1]}} the frames are root, dom, dom when the 1
// arrives. Each container that open accepts pushes one frame, which close pops. A value handler
// returns false, which ends the read, just when the config limit is passed.
class Reader final : public nlohmann::json_sax<json> {
public:
    explicit Reader(Found& found) : f_(found) {}

    bool null() override { return scalar(json()); }
    bool boolean(bool v) override { return scalar(json(v)); }
    bool number_integer(number_integer_t v) override { return number(static_cast<double>(v), json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v), json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return number(v, json(v)); }
    // Config texts are moved into the tree here, so scalar_text deals with the other contexts
    // alone.
    bool string(string_t& v) override {
        if (!stack_.empty() && top().ctx == Ctx::dom) return dom_value(json(std::move(v)));
        return scalar_text(v);
    }
    bool binary(binary_t&) override { return scalar(json()); }

    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }

    // The key is remembered in the frame of its object until the value arrives. Events for a key
    // come only inside an object, so the stack is not empty; in a skip frame the key is ignored.
    bool key(string_t& k) override {
        Frame& fr = top();
        if (fr.ctx == Ctx::root)
            fr.field = root_field(k);
        else if (fr.ctx == Ctx::metadata)
            fr.field = metadata_field(k);
        else if (fr.ctx == Ctx::dom)
            fr.key = std::move(k);
        return true;
    }

    // The strict reader answers faults itself and never passes them on.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Whatever opens inside a skip frame is skipped as well, so ignored parts cost a frame per
    // level and no values.
    enum class Ctx { root, metadata, weights, dom, skip };
    struct Frame {
        explicit Frame(Ctx c, json* d = nullptr) : ctx(c), dom(d) {}
        Ctx ctx;
        Field field = Field::none;  // root and metadata: the field the current key names
        // Points into Found::config. Adding to an array may move its elements, but the parent
        // takes no new element while this child is open, so the pointer holds until the child is
        // closed.
        json* dom = nullptr;        // dom: the container being filled
        std::string key;            // dom objects: the current key
    };

    // The reference is void once stack_ grows, so open takes what it needs from the frame before
    // it pushes the next one.
    Frame& top() { return stack_.back(); }

    // A weight as a 32-bit float; one beyond that range (infinite as a 32-bit float) refuses the capture.
    void weight(double d) {
        if (const std::optional<float> f = core::f32_of(d)) {
            f_.weight_list.push_back(*f);
        } else {
            // The list is now one weight short, which does not matter because parse refuses on
            // this flag before it uses the list.
            f_.weight_beyond = true;
        }
    }

    // A value that is not a text, arriving in the current place.
    bool scalar(json v) {
        // Found::root_object stays false, and parse answers that there is no architecture.
        if (stack_.empty()) return true;  // a root that is not an object
        Frame& fr = top();
        switch (fr.ctx) {
        case Ctx::root:
            assign_root(fr.field, nullptr, &v);
            return true;
        case Ctx::metadata:
            assign_metadata(fr.field, nullptr, &v);
            return true;
        case Ctx::weights:
            if (v.is_number())
                weight(v.get<double>());
            else
                f_.weight_not_number = true;
            return true;
        case Ctx::dom:
            return dom_value(std::move(v));
        case Ctx::skip:
            return true;
        }
        return true;
    }

    // Elsewhere than in the weights the JSON value itself goes on, so an integer in the config
    // keeps its integer type, which size_member later asks for.
    bool number(double d, json v) {
        if (!stack_.empty() && top().ctx == Ctx::weights) {
            // An integer goes through its 64-bit float value; a float is rounded to 32 bits.
            weight(d);
            return true;
        }
        return scalar(std::move(v));
    }

    // A text among the weights is not converted, even when it spells a number: "0.5" marks the
    // list as not numeric.
    bool scalar_text(const std::string& s) {
        if (stack_.empty()) return true;
        Frame& fr = top();
        if (fr.ctx == Ctx::root)
            assign_root(fr.field, &s, nullptr);
        else if (fr.ctx == Ctx::metadata)
            assign_metadata(fr.field, &s, nullptr);
        else if (fr.ctx == Ctx::weights)
            f_.weight_not_number = true;
        return true;
    }

    // A root key's value: a text, another scalar, or (both null) a container.
    void assign_root(Field field, const std::string* text, const json* other) {
        switch (field) {
        case Field::architecture:
            // A value of the wrong type empties the field instead of leaving the earlier one,
            // since the last key counts: "A" followed by 5 leaves no architecture, and parse
            // refuses the file.
            f_.architecture = text ? std::optional<std::string>(*text) : std::nullopt;
            break;
        case Field::version:
            f_.version = text ? std::optional<std::string>(*text) : std::nullopt;
            break;
        case Field::sample_rate:
            // A rate written as a text counts as no rate, and parse then falls back to 48000.
            f_.sample_rate = other && other->is_number() ? std::optional<double>(other->get<double>())
                                                          : std::nullopt;
            break;
        case Field::config:
            // A scalar config is kept as well, since parse asks only whether the key was there;
            // the value reaches build_net through the capture's text.
            f_.has_config = true;
            f_.config = text ? json(*text) : (other ? *other : json());
            break;
        case Field::weights:
            // A later scalar wipes an earlier array, so the file is refused rather than read with
            // weights that no longer count.
            f_.weights = Found::Weights::not_array;
            f_.weight_list.clear();
            f_.weight_not_number = false;
            f_.weight_beyond = false;
            break;
        case Field::metadata:
            clear_metadata();
            break;
        default:
            break;
        }
    }

    void assign_metadata(Field field, const std::string* text, const json* other) {
        // Taken first because it is a number and lies one past the texts: its slot would be 6,
        // beyond the array.
        if (field == Field::loudness) {
            f_.loudness = other && other->is_number() ? std::optional<double>(other->get<double>()) : std::nullopt;
            return;
        }
        // An unknown key is Field::none, which is 0 and gives slot -7, so the range check below
        // drops it.
        const int slot = static_cast<int>(field) - static_cast<int>(Field::name);
        if (slot < 0 || slot >= 6) return;
        f_.meta_text[slot] = text ? std::optional<std::string>(*text) : std::nullopt;
    }

    void clear_metadata() {
        for (auto& t : f_.meta_text) t.reset();
        f_.loudness.reset();
    }

    bool open(bool object) {
        if (stack_.empty()) {
            f_.root_object = object;
            // A root array is still read to its end, so faults in its JSON are reported as such,
            // but nothing in it is kept.
            stack_.emplace_back(object ? Ctx::root : Ctx::skip);
            return true;
        }
        Frame& fr = top();
        switch (fr.ctx) {
        case Ctx::root:
            switch (fr.field) {
            case Field::config:
                f_.has_config = true;
                f_.config = object ? json::object() : json::array();
                // The count starts over with each "config" key and includes the outer container. A
                // value that a repeated key replaces later stays counted.
                values_ = 1;
                stack_.emplace_back(Ctx::dom, &f_.config);
                return true;
            case Field::weights:
                f_.weight_list.clear();
                f_.weight_not_number = false;
                f_.weight_beyond = false;
                f_.weights = object ? Found::Weights::not_array : Found::Weights::array;
                stack_.emplace_back(object ? Ctx::skip : Ctx::weights);
                return true;
            case Field::metadata:
                // A second metadata object replaces the first as a whole: texts that it does not
                // repeat are gone, not merged.
                clear_metadata();
                stack_.emplace_back(object ? Ctx::metadata : Ctx::skip);
                return true;
            default:
                // Clears the architecture, version or sample rate that an earlier key may have
                // set, before the container's content is passed over.
                assign_root(fr.field, nullptr, nullptr);
                stack_.emplace_back(Ctx::skip);
                return true;
            }
        case Ctx::metadata:
            assign_metadata(fr.field, nullptr, nullptr);
            stack_.emplace_back(Ctx::skip);
            return true;
        case Ctx::weights:
            // In [1,[2]] the inner array marks the weights as not numeric, and the skip frame
            // keeps the 2 out of the list.
            f_.weight_not_number = true;
            stack_.emplace_back(Ctx::skip);
            return true;
        case Ctx::dom: {
            // The child goes into its parent empty and is then filled in place through the
            // pointer, so nothing has to be attached when it closes.
            json* child = dom_insert(fr, object ? json::object() : json::array());
            if (!child) return false;
            stack_.emplace_back(Ctx::dom, child);
            return true;
        }
        case Ctx::skip:
            stack_.emplace_back(Ctx::skip);
            return true;
        }
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    bool dom_value(json v) { return dom_insert(top(), std::move(v)) != nullptr; }

    // Adds a value to the container being filled; a key given twice keeps the last value.
    json* dom_insert(Frame& fr, json v) {
        // Counted before the insertion, so the value that passes the limit is not stored; the null
        // return becomes false in the callers and ends the read.
        if (++values_ > kMaxConfigValues) {
            f_.config_too_large = true;
            return nullptr;
        }
        if (fr.dom->is_object()) {
            // For a new key this makes a null member, for a repeated one it finds the old value;
            // the assignment replaces either whole.
            json& slot = (*fr.dom)[fr.key];
            slot = std::move(v);
            return &slot;
        }
        fr.dom->push_back(std::move(v));
        return &fr.dom->back();
    }

    Found& f_;
    std::vector<Frame> stack_;
    std::size_t values_ = 0;
};

// A missing text and one of blanks alone both come out empty, so parse has a single case to test.
std::string trimmed(const std::optional<std::string>& s) {
    return s ? std::string(core::trim(*s)) : std::string();
}

}  // namespace

Result<Capture> Capture::parse(std::string_view text, std::string_view path) {
    Found f;
    Reader reader(f);
    namespace strict = core::json_strict;
    const auto read = strict::read_events(text, reader,
                                          {.max_depth = kMaxCaptureDepth, .refuse_repeat = strict::keep_last_repeat});
    if (!read) {
        // Asked first, because the reader's own stop also arrives as a failed read and would
        // otherwise be reported as invalid JSON.
        if (f.config_too_large) return Error{"not a NAM capture: its \"config\" is too large"};
        const strict::Failure& why = read.error();
        if (why.fault == strict::Fault::too_deep) {
            return Error{fmt::format("not a NAM capture: it nests deeper than {} levels (at line {}, column {}), the "
                                     "most a rig can keep",
                                     kMaxCaptureDepth, why.line, why.column)};
        }
        return Error{"not a NAM capture (the file is not valid JSON: " + why.detail + ")"};
    }

    if (!f.root_object || !f.architecture) return Error{"not a NAM capture: no \"architecture\""};
    if (!f.has_config) return Error{"not a NAM capture: no \"config\""};
    if (f.weights != Found::Weights::array) return Error{"not a NAM capture: no \"weights\""};
    if (f.weight_not_number) return Error{"not a NAM capture: weights are not numbers"};
    if (f.weight_beyond) return Error{"the capture's weights are damaged (a weight is not a finite number)"};

    const std::optional<std::string_view> file_name = plain_name(path);
    const std::string fallback = file_name ? std::string(stem(*file_name)) : std::string("NAM capture");

    Capture c;
    const std::string make = trimmed(f.meta_text[1]);
    const std::string model = trimmed(f.meta_text[2]);
    // With both given they are joined by a space; with one missing the other stands alone, without
    // a stray space.
    c.gear = make.empty() ? model : (model.empty() ? make : make + " " + model);
    c.name = trimmed(f.meta_text[0]);
    if (c.name.empty()) c.name = fallback;

    std::vector<std::uint8_t> bytes(f.weight_list.size() * 4);
    for (std::size_t i = 0; i < f.weight_list.size(); ++i) {
        std::uint32_t u = 0;
        std::memcpy(&u, &f.weight_list[i], 4);
        // Shifting fixes the order as lowest byte first on any host: 1.0f is 0x3f800000 and
        // becomes 00 00 80 3f.
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(u >> (8 * b));
    }
    c.weights = base64_encode(bytes.data(), bytes.size());
    bytes = {};

    c.file = file_name ? std::string(*file_name) : std::string();
    // Both ends of the range count: 8000 is kept, while 4000 or a missing rate gives 48000.
    c.sample_rate = f.sample_rate && *f.sample_rate >= 8000.0 && *f.sample_rate <= 384000.0 ? *f.sample_rate : 48000.0;
    c.version = f.version.value_or(std::string());
    c.gear_type = trimmed(f.meta_text[3]);
    c.tone_type = trimmed(f.meta_text[4]);
    c.modeled_by = trimmed(f.meta_text[5]);
    if (f.loudness && std::isfinite(*f.loudness)) c.loudness = f.loudness;
    c.architecture = std::move(*f.architecture);
    // Written without line breaks. Bytes that are not valid UTF-8 are replaced, where the default
    // handler would throw.
    c.config = f.config.dump(-1, ' ', false, json::error_handler_t::replace);
    // Frees the tree, so it does not take up memory while the network is built.
    f.config = nullptr;

    // A trial build from the floats already at hand, without decoding the base64 text. The network
    // is dropped at the end; what counts is that a capture whose layout and weights build_net
    // rejects is not returned.
    auto net = build_net(c, f.weight_list);
    if (!net) return Error{net.error()};
    return c;
}

}  // namespace toskel::nam
