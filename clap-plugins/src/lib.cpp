// The plug-in factory, the two bridge information factories and the pinned row.
#include "lib.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "clap_abi.h"
#include "desc.h"
#include "editor_slot.h"
#include "plugin.h"
#include "core/utf8.h"
#include "dsp/factory.h"

namespace {

// Answers the host's questions about the plug-in table through three factory records, looked up by
// id string. The per-index callbacks share row_of_index, so one index means the same plug-in in
// each record. All of them depend on one atomic, g_pinned: while it is unset every row is listed,
// and once korvane_clap_select sets it only that row remains, at index 0. A selection therefore
// belongs before the host counts or indexes, because it changes what an index means.
constexpr std::uint32_t kNone = ~std::uint32_t(0);

// Set once: the first successful selection wins for the life of the process.
std::atomic<std::uint32_t> g_pinned{kNone};

std::optional<std::size_t> pinned() {
    std::uint32_t row = g_pinned.load(std::memory_order_acquire);
    return row == kNone ? std::nullopt : std::optional<std::size_t>(row);
}

// Index rule shared by the three per-index queries.
std::optional<std::size_t> row_of_index(std::uint32_t index) {
    // With row 7 pinned, index 0 gives row 7 and index 1 gives nothing, which matches the count of
    // 1 from f_count.
    if (auto row = pinned()) return index == 0 ? row : std::nullopt;
    return index < desc::row_count() ? std::optional<std::size_t>(index) : std::nullopt;
}

std::uint32_t f_count(const clap_plugin_factory_t*) { return pinned() ? 1 : std::uint32_t(desc::row_count()); }

const clap_plugin_descriptor_t* f_desc(const clap_plugin_factory_t*, std::uint32_t index) {
    auto row = row_of_index(index);
    return row ? &desc::descriptors()[*row] : nullptr;
}

const clap_plugin_t* f_create(const clap_plugin_factory_t*, const clap_host_t* host, const char* plugin_id) {
    if (!host || !plugin_id) return nullptr;
    std::string_view id(plugin_id);
    if (!core::is_utf8(id)) return nullptr;
    auto found = desc::find(id);
    if (!found) return nullptr;
    auto row = pinned();
    // The table still knows the other ids, so this check keeps creation in step with the single
    // row that f_count and f_desc list.
    if (row && *row != found->first) return nullptr;
    const clap_plugin_descriptor_t* d = &desc::descriptors()[found->first];
    return plugin::Instance::create(found->first, d, host);
}

const clap_plugin_info_as_vst3_t* vst3_info(const clap_plugin_factory_as_vst3_t*, std::uint32_t index) {
    auto row = row_of_index(index);
    return row ? &desc::vst3_infos()[*row] : nullptr;
}

bool au_info(const clap_plugin_factory_as_auv2_t*, std::uint32_t index, clap_plugin_info_as_auv2_t* info) {
    auto row = row_of_index(index);
    if (!row || !info) return false;
    const desc::Def& def = desc::rows()[*row];
    const char* type = def.kind == desc::Kind::instrument     ? "aumu"
                       : def.kind == desc::Kind::note_effect ? "aumi"
                                                              : "aufx";
    // Five bytes are the four letters and the literal's NUL; the subtype below copies four bytes,
    // so its terminator is written separately.
    std::memcpy(info->au_type, type, 5);
    std::memcpy(info->au_subt, def.code.data(), 4);
    info->au_subt[4] = '\0';
    return true;
}

const clap_plugin_factory_t kPluginFactory = {f_count, f_desc, f_create};

const clap_plugin_factory_as_vst3_t kVst3Factory = {
    "Korvane",
    KORVANE_MAKER_URL,
    nullptr,
    vst3_info,
};

const clap_plugin_factory_as_auv2_t kAuFactory = {"Krvn", "Korvane", au_info};

}  // namespace

extern "C" {

bool korvane_clap_select(const char* id) {
    if (!id) return false;
    std::string_view text(id);
    if (!core::is_utf8(text)) return false;
    std::optional<std::size_t> row;
    for (std::size_t i = 0; i < desc::row_count(); ++i) {
        if (desc::rows()[i].id_word == text) {
            row = i;
            break;
        }
    }
    if (!row) return false;
    std::uint32_t expected = kNone;
    // Succeeds only while g_pinned still holds kNone. The result is ignored because the load below
    // answers both cases: once row 3 is pinned, selecting it again gives true and selecting row 5
    // gives false.
    g_pinned.compare_exchange_strong(expected, std::uint32_t(*row), std::memory_order_acq_rel);
    return g_pinned.load(std::memory_order_acquire) == *row;
}

bool korvane_clap_init(const char* plugin_path) {
    (void)plugin_path;
    desc::descriptors();
    return true;
}

const void* korvane_clap_get_factory(const char* factory_id) {
    if (!factory_id) return nullptr;
    // As a string_view the id is compared by its characters, not by its address.
    std::string_view id(factory_id);
    if (id == CLAP_PLUGIN_FACTORY_ID) return &kPluginFactory;
    if (id == CLAP_PLUGIN_FACTORY_INFO_VST3) return &kVst3Factory;
    if (id == CLAP_PLUGIN_FACTORY_INFO_AUV2) return &kAuFactory;
    return nullptr;
}

void korvane_clap_deinit(void) {
    // Either the hook table or its deinit entry may be null; the background work is stopped
    // regardless.
    if (const plugin::EditorHooks* hooks = plugin::editor_hooks(); hooks && hooks->deinit) hooks->deinit();
    // No thread of ours may outlive the bundle's code.
    dsp::stop_background();
}

}  // extern "C"
