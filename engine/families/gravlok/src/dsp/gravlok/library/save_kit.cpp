// The user-kit writer and the 24-bit FLAC writer.
#include "dsp/gravlok/library/save_kit.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "assets/decode.h"
#include "assets/resample.h"
#include "core/text.h"
#include "dsp/gravlok/kit/cache.h"
#include "dsp/gravlok/kit/effective.h"
#include "dsp/gravlok/library/keep.h"
#include "dsp/gravlok/library/kits.h"
#include "dsp/gravlok/mod/base.h"
#include "dsp/gravlok/runtime/kit.h"
#include "fx_presets/text.h"

namespace dsp::gravlok::library {
namespace fs = std::filesystem;
namespace {

bool is_flac(const fs::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext) c = core::ascii_lower(c);
    return ext == ".flac";
}

// Removes a folder tree, ignoring errors.
void remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

}  // namespace

core::Status write_flac24(const fs::path& path, const std::vector<std::vector<float>>& channels, std::uint32_t rate) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return core::error(ec.message());
    }
    const std::size_t frames = channels.empty() ? 0 : channels.front().size();
    const int count = channels.empty() ? 1 : int(std::min<std::size_t>(channels.size(), 2));
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = count;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return core::error(fmt::format("cannot write {}: {}", path.string(), sf_strerror(nullptr)));
    std::vector<int> buffer;
    constexpr std::size_t kChunk = 8192;
    buffer.reserve(kChunk * std::size_t(count));
    for (std::size_t start = 0; start < frames; start += kChunk) {
        const std::size_t n = std::min(kChunk, frames - start);
        buffer.clear();
        for (std::size_t i = 0; i < n; ++i) {
            for (int c = 0; c < count; ++c) {
                const auto& ch = channels[std::size_t(c)];
                const float v = start + i < ch.size() ? ch[start + i] : 0.0f;
                const double scaled = std::trunc(std::clamp(double(v), -1.0, 1.0) * 8388608.0);
                const auto s = std::int32_t(std::clamp(scaled, -8388608.0, 8388607.0));
                buffer.push_back(s * 256);  // the library takes 24-bit samples in the top bits of an int
            }
        }
        if (sf_writef_int(f, buffer.data(), sf_count_t(n)) != sf_count_t(n)) {
            std::string why = sf_strerror(f);
            sf_close(f);
            return core::error(fmt::format("FLAC encoding failed: {}", why));
        }
    }
    if (sf_close(f) != 0) return core::error("FLAC encoding failed: the stream could not be finished");
    return core::Ok{};
}

core::Result<fs::path> save_user_kit(const fs::path& root, const state::State& state, std::string_view name,
                                     const std::optional<std::string>& category) {
    const auto dir = resolve_dir(state);
    if (!dir) return core::error("this Gravlok has no kit to save");
    auto doc = kit::Manifest::read(*dir);
    if (!doc) return core::error(doc.error());
    const kit::Manifest eff = kit::effective(*doc, state.samples);
    const std::string slug = slugify(name);
    if (slug.empty()) return core::error("give the kit a name");
    const fs::path dest = root / "user" / slug;
    const fs::path temp = root / "user" / (".saving-" + slug);

    remove_tree(temp);
    std::error_code ec;
    fs::create_directories(temp / "samples", ec);
    if (ec) return core::error(fmt::format("cannot create {}: {}", temp.string(), ec.message()));
    // Every failure below leaves nothing behind.
    auto fail = [&](std::string message) -> core::Result<fs::path> {
        remove_tree(temp);
        return core::error(std::move(message));
    };

    kit::Manifest out;
    out.format = 1;
    out.id = slug;
    out.name = std::string(core::trim(name));
    out.category = category ? fx_presets::text::to_lower(*category) : doc->category;
    out.tags = doc->tags;
    out.license = doc->license;
    out.credit = doc->credit;
    out.source = doc->source;
    out.level_db = doc->level_db;
    out.mixes = doc->mixes;
    out.about = doc->about.empty() ? fmt::format("Made from {}", doc->name)
                                   : fmt::format("Made from {}. {}", doc->name, doc->about);
    out.mics = eff.mics;

    std::map<std::string, std::string> done;  // source by components -> its name in the new kit
    for (const auto& pad : eff.pads) {
        kit::PadDef p = pad;
        p.settings.clear();
        if (const auto it = state.pads.find(pad.note); it != state.pads.end())
            p.settings.insert(it->second.begin(), it->second.end());
        for (std::size_t li = 0; li < p.layers.size(); ++li) {
            for (std::size_t ri = 0; ri < p.layers[li].rr.size(); ++ri) {
                for (auto& [mic, file] : p.layers[li].rr[ri].files) {
                    if (kit::leaves_kit_folder(file, state.samples))
                        return fail(fmt::format("{}: the sample path leaves the kit folder", file));
                    const fs::path source = !file.empty() && file.front() == '/' ? fs::path(file) : *dir / file;
                    const std::string key = kit::component_key(source);
                    if (const auto it = done.find(key); it != done.end()) {
                        file = it->second;
                        continue;
                    }
                    const std::string target = fmt::format("samples/{}-{}-v{}-{}-{}.flac", pad.note, slugify(pad.name),
                                                           li + 1, char('a' + ri % 26), slugify(mic));
                    auto decoded = assets::decode(source.string());
                    if (!decoded) return fail(decoded.error());
                    if (is_flac(source) && std::abs(decoded->rate - 48000.0) <= 0.5) {
                        fs::copy_file(source, temp / target, fs::copy_options::overwrite_existing, ec);
                        if (ec) return fail(fmt::format("cannot copy {}: {}", source.string(), ec.message()));
                    } else {
                        auto channels = assets::resample(std::move(decoded->channels), decoded->rate, 48000.0);
                        std::size_t start = SIZE_MAX;
                        for (const auto& ch : channels) {
                            for (std::size_t i = 0; i < ch.size() && i < start; ++i) {
                                if (std::abs(ch[i]) > 0.003f) {
                                    start = i;
                                    break;
                                }
                            }
                        }
                        start = start == SIZE_MAX ? 0 : (start > 48 ? start - 48 : 0);
                        for (auto& ch : channels) ch.erase(ch.begin(), ch.begin() + std::ptrdiff_t(std::min(start, ch.size())));
                        if (auto written = write_flac24(temp / target, channels, 48000); !written)
                            return fail(written.error());
                    }
                    done.emplace(key, target);
                    file = target;
                }
            }
        }
        out.pads.push_back(std::move(p));
    }
    for (const auto& [mic, values] : state.mics) out.mix[mic].insert(values.begin(), values.end());

    for (const char* licence : {"LICENSE.txt", "LICENSE", "LICENCE.txt"}) {
        if (fs::is_regular_file(*dir / licence, ec)) fs::copy_file(*dir / licence, temp / licence, ec);
    }
    {
        const std::string text = kit::write_manifest(out);
        FILE* f = std::fopen((temp / "kit.json").c_str(), "wb");
        if (!f) return fail(std::error_code(errno, std::generic_category()).message());
        const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        if (std::fclose(f) != 0 || !ok) return fail(std::error_code(errno, std::generic_category()).message());
    }
    // The kit saved before under this slug is kept aside until the new one is in place. Nothing else is ever
    // removed (the kits folder's rule, keep.h): a copy that an earlier save set aside and never removed (it ended
    // between its renames) goes back when the name is free and is kept under a visible name otherwise; what stands
    // at the name and is not a kit is moved to a visible name beside it; an entry that cannot be opened stops the
    // save.
    const fs::path old = root / "user" / (".replaced-" + slug);
    struct UserDir {
        int fd;
        ~UserDir() {
            if (fd >= 0) ::close(fd);
        }
    } user{::open((root / "user").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (user.fd < 0) {
        return fail(fmt::format("cannot open {}: {}", (root / "user").string(),
                                std::error_code(errno, std::generic_category()).message()));
    }
    const std::string replaced = ".replaced-" + slug;
    if (keep::look(user.fd, replaced).stands != keep::Stands::nothing) {
        if (keep::look(user.fd, slug).stands == keep::Stands::nothing) {
            fs::rename(old, dest, ec);
        } else {
            (void)keep::keep_aside(user.fd, root / "user", replaced, slug, "an earlier save had set aside a copy of");
        }
    }
    const keep::Look at = keep::look(user.fd, slug);
    if (at.stands == keep::Stands::unknown) {
        return fail(fmt::format("cannot open {} ({}): nothing was changed", dest.string(),
                                std::error_code(at.error, std::generic_category()).message()));
    }
    if (at.stands == keep::Stands::other) {
        auto moved = keep::keep_aside(user.fd, root / "user", slug, slug, "something that is not a kit stood at");
        if (!moved) return fail(fmt::format("cannot move {} aside: {}", dest.string(), moved.error()));
    }
    const bool had = at.stands == keep::Stands::kit;
    if (had) {
        fs::rename(dest, old, ec);
        if (ec) return fail(fmt::format("cannot move the kit into place: {}", ec.message()));
    }
    fs::rename(temp, dest, ec);
    if (ec) {
        if (had) fs::rename(old, dest, ec);
        return fail(fmt::format("cannot move the kit into place: {}", ec.message()));
    }
    remove_tree(old);
    return dest;
}

}  // namespace dsp::gravlok::library
