// Reading a file's audio for the pruv command and writing the slice source it plays.
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assets/decode.h"
#include "assets/write_wav.h"
#include "commands/args.h"
#include "commands/pruv_parts.h"
#include "core/json_number.h"
#include "core/utf8.h"
#include "dsp/pruv/source.h"

namespace commands::pruv {
namespace {

using dsp::pruv::engine::kMostSeconds;
constexpr float kPeak = 0.89f;

// Letters and digits in the Unicode sense, from the C library's UTF-8 character classes (ASCII only when that
// locale is missing).
bool is_alnum(char32_t cp) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    if (cp < 0x80 || utf8 == locale_t(nullptr)) {
        return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    }
    return iswalnum_l(wint_t(cp), utf8) != 0;
}

std::string label_of(const std::string& path) {
    const std::string stem = std::filesystem::path(path).stem().string();
    return core::is_utf8(stem) ? stem : std::string("Audio");
}

}  // namespace

double seconds_ms(double seconds) {
    // Past 2^52 ms a double holds no fraction of a millisecond; rounding there would only overflow to infinity.
    constexpr double kWholeMs = 4503599627370.496;
    return std::abs(seconds) < kWholeMs ? std::round(seconds * 1000.0) / 1000.0 : seconds;
}

std::vector<float> mono_of(const std::vector<float>& left, const std::vector<float>& right) {
    const std::size_t n = std::min(left.size(), right.size());
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = (left[i] + right[i]) * 0.5f;
    return out;
}

Range range_of(const nlohmann::json& args) {
    Range r;
    r.start = of(args, "start", core::Unit{core::UnitKind::seconds}).value_or(0.0);  // the table holds it from 0
    r.end = of(args, "end", core::Unit{core::UnitKind::seconds});
    return r;
}

core::Result<FileAudio> file_audio(const std::string& path, const Range& range) {
    // Only the range kept is read: from the start to the end asked, at most 120 s after the start.
    const double until = std::min(range.end.value_or(HUGE_VAL), range.start + kMostSeconds);
    auto decoded = assets::decode(path, assets::Window{range.start, until});
    if (!decoded) return core::error(decoded.error());
    assets::Channels& channels = decoded->channels;
    if (channels.empty() || !(decoded->rate > 0.0)) return core::error("that file has no audio");
    const double rate = decoded->rate;
    // The file's length: where its decoding ended, or what its header states when reading stopped before.
    const std::optional<double> total =
        decoded->file_frames ? std::optional<double>(double(*decoded->file_frames) / rate) : std::nullopt;
    const double start = range.start;
    const std::optional<double> asked_end = range.end ? range.end : total;
    const double in_file = std::min(asked_end.value_or(HUGE_VAL), total.value_or(HUGE_VAL));
    const double end = std::min(in_file, start + kMostSeconds);
    if (!(end > start + kShortestRange) || channels[0].empty()) return core::error("that range of the file is empty");

    FileAudio out;
    out.rate = rate;
    channels.resize(std::min<std::size_t>(channels.size(), 2));
    out.channels = std::move(channels);
    out.label = label_of(path);
    if (asked_end) out.asked_seconds = *asked_end - start;
    // Frames are whole: the range kept may be a sample short of the one asked without being cut.
    const double kept = double(out.channels[0].size());
    if (!asked_end) {
        out.shorter_because = fmt::format("the file goes on, and a recording is at most {} s", core::number_text(kMostSeconds));
    } else if ((out.asked_seconds * rate) - kept > 1.0) {
        out.shorter_because = end < in_file ? fmt::format("a recording is at most {} s", core::number_text(kMostSeconds))
                                            : fmt::format("the file ends at {} s", core::number_text(seconds_ms(*total)));
    }
    return out;
}

std::string clean_label(std::string_view label) {
    std::string out;
    for (std::size_t at = 0; at < label.size();) {
        const core::Utf8Char c = core::decode_utf8(label, at);
        if (c.cp != core::kInvalidUtf8 && (c.cp == '-' || is_alnum(c.cp))) {
            out.append(label.substr(at, c.len));
        } else {
            out += '_';
        }
        at += c.len;
    }
    const std::size_t first = out.find_first_not_of('_');
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of('_') - first + 1);
}

core::Result<std::string> write_source(double rate, const assets::Channels& channels, std::string_view label) {
    const std::filesystem::path folder = dsp::pruv::pruvs_root();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return core::error(fmt::format("cannot make {}: {}", core::lossy_utf8(folder.native()), ec.message()));

    float peak = 0.0f;
    for (const std::vector<float>& ch : channels)
        for (float x : ch)
            if (std::isfinite(x)) peak = std::max(peak, std::abs(x));
    const float gain = peak > 1e-5f ? kPeak / peak : 1.0f;
    assets::Channels scaled = channels;
    for (std::vector<float>& ch : scaled)
        for (float& x : ch) x = std::isfinite(x) ? x * gain : 0.0f;  // a non-finite sample has no level to keep
    if (scaled.empty()) scaled.emplace_back();
    // A new name each time; a file the user keeps under a name drawn here stays, and another is drawn.
    std::filesystem::path file;
    core::Status written = core::error("no free name");
    for (int attempt = 0; attempt < 8 && !written; ++attempt) {
        file = folder / fmt::format("{}_{}.wav", clean_label(label), model::new_id("pruv"));
        written = assets::write_wav(file.native(), scaled, 24, rate, core::Existing::keep);
        std::error_code status_ec;
        if (!written && !std::filesystem::exists(std::filesystem::symlink_status(file, status_ec))) break;
    }
    if (!written) return core::error(written.error());
    const std::string path = core::lossy_utf8(file.native());

    auto loaded = dsp::pruv::engine::load_source(path);
    if (!loaded) return core::error(loaded.error());
    return path;
}

}  // namespace commands::pruv
