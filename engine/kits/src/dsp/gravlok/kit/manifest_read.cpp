// The kit document's reader: the records are taken from the document's positioned tree, and a value refused
// is reported at its line and column.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/json_tree.h"
#include "core/utf8.h"
#include "dsp/gravlok/kit/manifest.h"

namespace dsp::gravlok::kit {
namespace {

namespace fs = std::filesystem;
namespace tree = core::json_tree;

using tree::f32;
using tree::f64;
using tree::Fault;
using tree::invalid_type;
using tree::is_null;
using tree::list;
using tree::map;
using tree::Node;
using tree::optional;
using tree::text;
using tree::whole;

Params params(const Node& n) { return map(n, f64); }
ParamsByName params_by_name(const Node& n) { return map(n, params); }

// Takes exactly two numbers and accepts them in either order: normalise() orders a kit's layer
// bounds, and effective() those of an assignment.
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
    // A key that the callback does not know is passed over without an error, and a member the
    // document lacks keeps the default of its record.
    for (const tree::Member& m : n.members) field(std::string_view(m.key), m.value);
    // Checked after the members, so a bad value is reported before a missing key.
    for (std::string_view key : required) {
        if (!tree::has(n, key)) throw Fault{fmt::format("missing field `{}`", key), n.event};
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

// "vel" must be present although the struct has a default for it. "rr" may be absent, but
// normalise() then drops the layer.
LayerDef layer_def(const Node& n) {
    LayerDef l;
    record(n, "LayerDef", {"vel"}, [&](std::string_view k, const Node& v) {
        if (k == "vel") l.vel = range(v);
        else if (k == "rr") l.rr = list(v, rr_def);
    });
    return l;
}

// The note need only fit eight bits here: 200 is read without an error, and normalise() removes
// that pad later. A null "choke" means the same as none given.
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

// Pad references and mic names are taken as written, without a check that the kit has such pads or
// mics.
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

// No key is required, so "{}" is a valid document that yields the defaults, the mic list ["main"]
// among them. An explicit empty "mics" replaces that list by an empty one, which Manifest::read
// fills again.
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

// Any text passes as "mode", since effective() treats an unknown one as a replacement. A null for
// "layer", "vel", "mic" or "name" leaves that option unset.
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

template <class T>
core::Result<T> parse(std::string_view text, T (*convert)(const Node&)) {
    // Malformed JSON comes back as an error value here, before any conversion starts.
    core::Result<Node> root = tree::read(text);
    if (!root) return core::error(root.error());
    try {
        // The converters call one another down the tree and throw a Fault at the value they
        // refuse. It is caught here, the one place that still has the text from which to work out
        // line and column, so callers see a Result and no Fault.
        return convert(*root);
    } catch (const Fault& fault) {
        return core::error(tree::place(text, fault));
    }
}

// Gives the list conversion the plain function signature that parse() takes as a pointer.
std::vector<Assign> assign_list(const Node& n) { return list(n, assign); }

// The whole file as text, or the system's reason.
core::Result<std::string> read_file(const fs::path& file) {
    // Without blocking: a named pipe put in the document's place would otherwise wait in open for a writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return core::error(std::strerror(errno));
    struct stat st {};
    // The opened descriptor is examined rather than the path, so the file checked is the very one
    // that is read, even if the path is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Opening a folder read-only succeeds, so its error has to be supplied by hand. If fstat
        // failed, the zeroed st is no folder and the second text is used.
        return core::error(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    }
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal arrived before any data was read; nothing is lost by trying again.
            if (errno == EINTR) continue;
            // Saved first because close may overwrite errno.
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
    // A trailing separator yields an empty last component, so "kits/dusty/" still gives "dusty".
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
    // A path may hold bytes that are not UTF-8; the messages show a converted copy, while the file
    // is opened by its real path.
    const std::string shown = core::lossy_utf8(file.native());
    core::Result<std::string> text = read_file(file);
    if (!text) return core::error(fmt::format("cannot read {}: {}", shown, text.error()));
    // Checked ahead of the parser, so wrong bytes are reported as a read failure and not as an
    // invalid kit.
    if (!core::is_utf8(*text)) {
        return core::error(fmt::format("cannot read {}: stream did not contain valid UTF-8", shown));
    }
    core::Result<Manifest> parsed = parse_manifest(*text);
    if (!parsed) return core::error(fmt::format("{} is not a valid kit: {}", shown, parsed.error()));
    Manifest m = std::move(parsed).value();
    // The id is settled before the name, which falls back on it: in the folder "dusty", a kit with
    // neither gets "dusty" for both, and one with only the id "d1" is named "d1".
    if (m.id.empty()) m.id = folder_name(dir);
    if (m.name.empty()) m.name = m.id;
    // effective() takes the first mic without a test, so the list must not stay empty.
    if (m.mics.empty()) m.mics = main_mic();
    // The first eight in document order are kept.
    if (m.mics.size() > 8) m.mics.resize(8);
    // Puts pads and layers in the sorted form on which effective() relies when it takes a pad's
    // last layer as the top one.
    m.normalise();
    return m;
}

}  // namespace dsp::gravlok::kit
