// The kit document's reader. The strict JSON reader hands its events to a builder that keeps the document as a
// small tree in document order, each value tagged with the number of the event that completed it; the records
// are then taken from the tree. A schema fault names its value by that event number, and a second pass over the
// text stops at that event so that the strict reader says where it is (line and column).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_strict.h"
#include "core/utf8.h"
#include "dsp/gravlok/kit/manifest.h"

namespace dsp::gravlok::kit {
namespace {

namespace fs = std::filesystem;
namespace strict = core::json_strict;
using nlohmann::json;

struct Node {
    enum class Kind { scalar, array, object };
    Kind kind = Kind::scalar;
    json scalar;  // the value of a scalar
    std::vector<Node> items;
    std::vector<std::pair<std::string, Node>> members;  // in document order
    std::size_t event = 0;                              // the event that completed the value
};

// Builds the tree; or, given a stop event, refuses that event so that the strict reader reports its place.
class Builder : public nlohmann::json_sax<json> {
public:
    explicit Builder(std::size_t stop_at = 0) : stop_at_(stop_at) {}

    bool null() override { return leaf(json(nullptr)); }
    bool boolean(bool v) override { return leaf(json(v)); }
    bool number_integer(number_integer_t v) override { return leaf(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return leaf(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return leaf(json(v)); }
    bool string(string_t& v) override { return leaf(json(std::move(v))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        if (!next()) return false;
        stack_.push_back(Node{Node::Kind::object, {}, {}, {}, 0});
        return true;
    }
    bool key(string_t& k) override {
        if (!next()) return false;
        stack_.back().members.emplace_back(std::move(k), Node{});
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        if (!next()) return false;
        stack_.push_back(Node{Node::Kind::array, {}, {}, {}, 0});
        return true;
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    Node& root() { return root_; }

private:
    // Events are numbered from 1; stop_at_ 0 stops at none.
    bool next() { return ++events_ != stop_at_; }
    bool leaf(json v) {
        if (!next()) return false;
        attach(Node{Node::Kind::scalar, std::move(v), {}, {}, events_});
        return true;
    }
    bool close() {
        if (!next()) return false;
        Node n = std::move(stack_.back());
        stack_.pop_back();
        n.event = events_;
        attach(std::move(n));
        return true;
    }
    void attach(Node n) {
        if (stack_.empty()) {
            root_ = std::move(n);
        } else if (stack_.back().kind == Node::Kind::array) {
            stack_.back().items.push_back(std::move(n));
        } else {
            stack_.back().members.back().second = std::move(n);
        }
    }

    std::size_t stop_at_;
    std::size_t events_ = 0;
    std::vector<Node> stack_;
    Node root_;
};

// A schema fault: the message and the event of the value it is about.
struct Fault {
    std::string message;
    std::size_t event;
    bool number = false;  // the value is a number, which the parser reads one byte past
};

std::string describe(const Node& n) {
    switch (n.kind) {
        case Node::Kind::array: return "sequence";
        case Node::Kind::object: return "map";
        default: return strict::describe(n.scalar);
    }
}

bool is_number(const Node& n) { return n.kind == Node::Kind::scalar && n.scalar.is_number(); }

[[noreturn]] void invalid_type(const Node& n, std::string_view expected) {
    throw Fault{fmt::format("invalid type: {}, expected {}", describe(n), expected), n.event, is_number(n)};
}

[[noreturn]] void invalid_value(const Node& n, std::string_view expected) {
    throw Fault{fmt::format("invalid value: {}, expected {}", describe(n), expected), n.event, is_number(n)};
}

template <class T>
T whole(const Node& n, std::string_view expected) {
    const json& v = n.scalar;
    if (n.kind != Node::Kind::scalar || !v.is_number() || v.is_number_float()) invalid_type(n, expected);
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<T>::max())) invalid_value(n, expected);
        return T(u);
    }
    const auto i = v.get<std::int64_t>();
    if (i < std::int64_t(std::numeric_limits<T>::min())) invalid_value(n, expected);
    return T(i);
}

double f64(const Node& n) {
    if (n.kind != Node::Kind::scalar || !n.scalar.is_number()) invalid_type(n, "f64");
    return n.scalar.get<double>();
}

float f32(const Node& n) {
    if (n.kind != Node::Kind::scalar || !n.scalar.is_number()) invalid_type(n, "f32");
    const float f = float(n.scalar.get<double>());
    // A value past the 32-bit range would be written back as no number at all.
    if (!std::isfinite(f)) invalid_value(n, "f32");
    return f;
}

std::string text(const Node& n) {
    if (n.kind != Node::Kind::scalar || !n.scalar.is_string()) invalid_type(n, "a string");
    return n.scalar.get<std::string>();
}

bool is_null(const Node& n) { return n.kind == Node::Kind::scalar && n.scalar.is_null(); }

template <class F>
auto list(const Node& n, F&& element) {
    if (n.kind != Node::Kind::array) invalid_type(n, "a sequence");
    std::vector<decltype(element(n))> out;
    out.reserve(n.items.size());
    for (const Node& item : n.items) out.push_back(element(item));
    return out;
}

template <class F>
auto map(const Node& n, F&& value) {
    if (n.kind != Node::Kind::object) invalid_type(n, "a map");
    std::map<std::string, decltype(value(n))> out;
    for (const auto& [k, v] : n.members) out.insert_or_assign(k, value(v));
    return out;
}

Params params(const Node& n) { return map(n, f64); }
ParamsByName params_by_name(const Node& n) { return map(n, params); }

std::pair<std::uint8_t, std::uint8_t> range(const Node& n) {
    constexpr std::string_view expected = "an array of length 2";
    if (n.kind != Node::Kind::array) invalid_type(n, expected);
    if (n.items.size() != 2) {
        throw Fault{fmt::format("invalid length {}, expected {}", n.items.size(), expected), n.event};
    }
    return {whole<std::uint8_t>(n.items[0], "u8"), whole<std::uint8_t>(n.items[1], "u8")};
}

// Calls field(key, value) for each member of a record, in document order, then checks the required keys.
template <class F>
void record(const Node& n, std::string_view name, std::initializer_list<std::string_view> required, F&& field) {
    if (n.kind != Node::Kind::object) invalid_type(n, fmt::format("struct {}", name));
    for (const auto& [k, v] : n.members) field(std::string_view(k), v);
    for (std::string_view key : required) {
        bool found = false;
        for (const auto& m : n.members) found = found || m.first == key;
        if (!found) throw Fault{fmt::format("missing field `{}`", key), n.event};
    }
}

RrDef rr_def(const Node& n) {
    RrDef r;
    record(n, "RrDef", {}, [&](std::string_view k, const Node& v) {
        if (k == "files") r.files = map(v, text);
        else if (k == "gain_db") r.gain_db = f32(v);
    });
    return r;
}

LayerDef layer_def(const Node& n) {
    LayerDef l;
    record(n, "LayerDef", {"vel"}, [&](std::string_view k, const Node& v) {
        if (k == "vel") l.vel = range(v);
        else if (k == "rr") l.rr = list(v, rr_def);
    });
    return l;
}

PadDef pad_def(const Node& n) {
    PadDef p;
    record(n, "PadDef", {"note"}, [&](std::string_view k, const Node& v) {
        if (k == "note") p.note = whole<std::uint8_t>(v, "u8");
        else if (k == "name") p.name = text(v);
        else if (k == "group") p.group = text(v);
        else if (k == "choke") p.choke = is_null(v) ? std::nullopt : std::optional(whole<std::int64_t>(v, "i64"));
        else if (k == "layers") p.layers = list(v, layer_def);
        else if (k == "settings") p.settings = params(v);
    });
    return p;
}

MixDef mix_def(const Node& n) {
    MixDef m;
    record(n, "MixDef", {"name"}, [&](std::string_view k, const Node& v) {
        if (k == "name") m.name = text(v);
        else if (k == "about") m.about = text(v);
        else if (k == "pads") m.pads = params_by_name(v);
        else if (k == "mics") m.mics = params_by_name(v);
        else if (k == "bus") m.bus = params(v);
    });
    return m;
}

Manifest manifest(const Node& n) {
    Manifest m;
    record(n, "Manifest", {}, [&](std::string_view k, const Node& v) {
        if (k == "format") m.format = whole<std::uint32_t>(v, "u32");
        else if (k == "id") m.id = text(v);
        else if (k == "name") m.name = text(v);
        else if (k == "category") m.category = text(v);
        else if (k == "tags") m.tags = list(v, text);
        else if (k == "about") m.about = text(v);
        else if (k == "license") m.license = text(v);
        else if (k == "credit") m.credit = text(v);
        else if (k == "source") m.source = text(v);
        else if (k == "mics") m.mics = list(v, text);
        else if (k == "level_db") m.level_db = f32(v);
        else if (k == "pads") m.pads = list(v, pad_def);
        else if (k == "mix") m.mix = params_by_name(v);
        else if (k == "mixes") m.mixes = list(v, mix_def);
    });
    return m;
}

template <class T>
std::optional<T> optional(const Node& n, T (*value)(const Node&)) {
    if (is_null(n)) return std::nullopt;
    return value(n);
}

Assign assign(const Node& n) {
    Assign a;
    record(n, "Assign", {"note", "file"}, [&](std::string_view k, const Node& v) {
        if (k == "note") a.note = whole<std::uint8_t>(v, "u8");
        else if (k == "file") a.file = text(v);
        else if (k == "mode") a.mode = text(v);
        else if (k == "layer") a.layer = is_null(v) ? std::nullopt : std::optional(whole<std::uint64_t>(v, "u64"));
        else if (k == "vel") a.vel = optional(v, range);
        else if (k == "mic") a.mic = optional(v, text);
        else if (k == "name") a.name = optional(v, text);
    });
    return a;
}

std::string at(std::string message, std::size_t line, std::size_t column) {
    return fmt::format("{} at line {} column {}", message, line, column);
}

// The parser's own words without its "parse error at line l, column c: " lead: the place is added after.
std::string parser_words(const std::string& detail) {
    constexpr std::string_view lead = "parse error at line ";
    if (detail.starts_with(lead)) {
        if (const auto colon = detail.find(": "); colon != std::string::npos) return detail.substr(colon + 2);
    }
    return detail;
}

template <class T>
core::Result<T> parse(std::string_view text, T (*convert)(const Node&)) {
    // The JSON library would pass over a byte-order mark; a document must not start with one.
    if (text.starts_with("\xEF\xBB\xBF")) return core::error(at("expected value", 1, 1));
    Builder builder;
    if (auto read = strict::read_events(text, builder); !read) {
        const strict::Failure& f = read.error();
        return core::error(at(parser_words(f.detail), f.line, f.column));
    }
    try {
        return convert(builder.root());
    } catch (const Fault& fault) {
        // The strict reader stops just past the value's last byte (a number's one byte further): the place
        // given is that last byte, as for a repeated key.
        Builder stopper(fault.event);
        auto again = strict::read_events(text, stopper);
        std::size_t end = again ? 1 : again.error().offset;
        if (fault.number && end > 1 && end <= text.size() && !std::strchr("0123456789.eE+-", text[end - 1])) --end;
        const std::size_t last = end > 0 ? end - 1 : 0;
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < last && i < text.size(); ++i) {
            if (text[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return core::error(at(fault.message, line, column));
    }
}

std::vector<Assign> assign_list(const Node& n) { return list(n, assign); }

// The whole file as text, or the system's reason.
core::Result<std::string> read_file(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return core::error(std::strerror(errno));
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return core::error(std::strerror(e));
        }
        if (n == 0) break;
        out.append(buf, std::size_t(n));
    }
    ::close(fd);
    return out;
}

// The folder's own name when its last component is an ordinary one.
std::string folder_name(const fs::path& dir) {
    fs::path last;
    for (const fs::path& part : dir) {
        if (!part.empty()) last = part;
    }
    const std::string& s = last.native();
    if (s.empty() || s == "/" || s == "." || s == "..") return {};
    return core::lossy_utf8(s);
}

}  // namespace

std::vector<std::string> main_mic() { return {"main"}; }

std::string replace() { return "replace"; }

core::Result<Manifest> parse_manifest(std::string_view text) { return parse(text, manifest); }

core::Result<std::vector<Assign>> read_assigns(std::string_view text) { return parse(text, assign_list); }

core::Result<Manifest> Manifest::read(const fs::path& dir) {
    const fs::path file = dir / "kit.json";
    const std::string shown = core::lossy_utf8(file.native());
    core::Result<std::string> text = read_file(file);
    if (!text) return core::error(fmt::format("cannot read {}: {}", shown, text.error()));
    if (!core::is_utf8(*text)) {
        return core::error(fmt::format("cannot read {}: stream did not contain valid UTF-8", shown));
    }
    core::Result<Manifest> parsed = parse_manifest(*text);
    if (!parsed) return core::error(fmt::format("{} is not a valid kit: {}", shown, parsed.error()));
    Manifest m = std::move(parsed).value();
    if (m.id.empty()) m.id = folder_name(dir);
    if (m.name.empty()) m.name = m.id;
    if (m.mics.empty()) m.mics = main_mic();
    if (m.mics.size() > 8) m.mics.resize(8);
    m.normalise();
    return m;
}

}  // namespace dsp::gravlok::kit
