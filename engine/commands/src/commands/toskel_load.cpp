// toskel_load: a NAM capture file, a user or starting rig by name, or the cabinet switch after a capture.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/args.h"
#include "commands/toskel_parts.h"
#include "core/paths.h"
#include "core/system_text.h"
#include "core/text.h"
#include "core/utf8.h"
#include "dsp/factory.h"
#include "fx_presets/files.h"
#include "fx_presets/presets.h"
#include "fx_presets/text.h"
#include "toskel/nam/capture.h"
#include "toskel/rig/from_nam.h"

namespace commands::toskel {
namespace {

namespace text = fx_presets::text;
using ::toskel::rig::Instrument;
using ::toskel::rig::Rig;

// A NAM capture is a few megabytes at most; this is far beyond any real one.
constexpr std::size_t kMaxCapture = std::size_t(64) << 20;

// What a load brings: the rig, and the parameters it was saved with (none for starting rigs and captures).
struct Loaded {
    Rig rig;
    dsp::ParamMap params;
};

using LoadResult = core::Result<Loaded>;

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The whole text of a regular file of at most kMaxCapture bytes. Never reads more than one byte past the
// limit, so a growing file or a device cannot make it read without end; a FIFO or a device is refused before
// anything is read (opening without blocking, then checking what was opened).
core::Result<std::string> read_capture(const std::string& path, std::string_view shown) {
    const auto cannot = [&](std::string_view reason) {
        return core::error(fmt::format("can't read {}: {}", shown, reason));
    };
    Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (f.fd < 0) return cannot(core::system_text(errno));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return cannot(core::system_text(errno));
    if (S_ISDIR(st.st_mode)) return cannot(core::system_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return cannot("not a regular file");
    if (std::uint64_t(st.st_size) > kMaxCapture) return core::error("that file is far too big for a NAM capture");

    std::string content(std::min<std::size_t>(std::size_t(st.st_size), kMaxCapture) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == content.size()) {
            if (got > kMaxCapture) break;
            content.resize(std::min(content.size() * 2, kMaxCapture + 1));
        }
        const ssize_t r = ::read(f.fd, content.data() + got, content.size() - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return cannot(core::system_text(errno));
        }
        if (r == 0) break;
        got += std::size_t(r);
    }
    if (got > kMaxCapture) return core::error("that file is far too big for a NAM capture");
    content.resize(got);
    if (!core::is_utf8(content)) return cannot("stream did not contain valid UTF-8");
    return content;
}

LoadResult load_file(std::string_view file, Instrument instrument, std::optional<bool> cab) {
    const std::string trimmed(core::trim(file));
    const std::string path = core::shellexpand(trimmed);
    core::Result<std::string> content = read_capture(path, trimmed);
    if (!content) return core::error(content.error());
    auto capture = ::toskel::nam::Capture::parse(*content, path);
    if (!capture) return core::error(capture.error());
    return Loaded{::toskel::rig::from_nam(std::move(capture).value(), instrument, cab), {}};
}

std::string lower_trimmed(std::string_view s) { return text::to_lower(core::trim(s)); }

LoadResult load_named(const std::optional<std::string>& sent) {
    if (!sent) return core::error("give rig (a rig name) or file (a .nam capture)");
    const std::string wanted = lower_trimmed(*sent);

    // A user rig of that name comes first; one that does not read is passed over for a starting rig the name
    // finds, and is otherwise the error, with its file and why (as toskel_rigs lists it).
    const fx_presets::Listing listed = fx_presets::listing(kKind);
    const std::vector<fx_presets::UserPreset>& users = listed.presets;
    std::optional<std::string> broken;
    for (std::size_t i = 0; i < users.size(); ++i) {
        const fx_presets::UserPreset& p = users[i];
        if (lower_trimmed(p.name) != wanted) continue;
        core::Result<Rig> rig = user_rig(p);
        if (!rig) {
            if (!broken) {
                broken = fmt::format("the rig '{}' cannot be loaded: {}: {}", p.name,
                                     fx_presets::files::shown(listed.files[i]), rig.error());
            }
            continue;
        }
        // A copy of a rig file is listed, and loads, under its file's name.
        rig->name = p.name;
        return Loaded{std::move(*rig), p.params};
    }

    std::vector<Rig> factory = ::toskel::rig::factory();
    for (Rig& rig : factory) {
        if (text::to_lower(rig.name) == wanted) return Loaded{std::move(rig), {}};
    }
    std::string as_id = wanted;
    for (char& c : as_id) {
        if (c == ' ') c = '_';
    }
    for (Rig& rig : factory) {
        if (text::to_lower(rig.name).find(wanted) != std::string::npos || rig.voicing == as_id) {
            return Loaded{std::move(rig), {}};
        }
    }

    if (broken) return core::error(std::move(*broken));
    std::string starting, user;
    for (const Rig& rig : factory) starting += (starting.empty() ? "" : ", ") + rig.name;
    // The user rigs that load, as toskel_rigs lists them.
    for (const fx_presets::UserPreset& p : users) {
        if (user_rig(p)) user += (user.empty() ? "" : ", ") + p.name;
    }
    return core::error(fmt::format("no rig '{}'. Starting rigs: {}. User rigs: {}", core::shown_text(*sent, false),
                                   starting, user.empty() ? "none" : user));
}

LoadResult switch_cab(const model::Plugin& model, bool cab) {
    Rig old = model_rig(model);
    if (!old.nam) {
        return core::error(
            "cab alone switches the cabinet after a NAM capture; this Toskel plays no NAM capture");
    }
    Rig rig = ::toskel::rig::from_nam(*old.nam, old.instrument, cab);
    rig.name = std::move(old.name);
    return Loaded{std::move(rig), model.params};
}

}  // namespace

Reply resolve_load(model::Plugin& model, const nlohmann::json& args) {
    const auto absent = [&](const char* key) { return !given(args, key); };
    const std::optional<std::string> file = os(args, "file");
    const bool has_file = file && !core::trim(*file).empty();
    const bool no_file = absent("file") || (file && !has_file);
    const std::optional<bool> cab = ob(args, "cab");
    const bool rig_absent = absent("rig");
    // A capture is played as a guitar's unless told otherwise (the command table has refused other words).
    Instrument instrument = Instrument::guitar;
    if (const std::optional<std::string> word = os(args, "instrument")) {
        instrument = ::toskel::rig::parse_instrument(*word).value_or(Instrument::guitar);
    }
    const std::optional<std::string> rig = os(args, "rig");

    LoadResult loaded = has_file                           ? load_file(*file, instrument, cab)
                        : (cab && no_file && rig_absent) ? switch_cab(model, *cab)
                                                           : load_named(rig);
    if (!loaded) return core::error(loaded.error());

    dsp::ParamMap params = dsp::default_params(kKind);
    if (core::Status merged = dsp::merge_params(kKind, params, loaded->params); !merged) {
        return core::error(merged.error());
    }
    model.params = std::move(params);
    model.state = loaded->rig.to_state();
    return nlohmann::json{{"rig", loaded->rig.name}};
}

}  // namespace commands::toskel
