// Building the parameter tables, the process-wide list of all 45, lookups, the one value rule and the two views
// of the shared values.
#include "params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>


namespace params {
namespace {

// Plug-ins with this many rows or more group their parameters into modules.
constexpr std::size_t kModuleRows = 41;

// Broken invariants of constant data: no host input reaches these.
[[noreturn]] void stop(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::abort();
}

std::uint8_t kind_of(const dsp::RowModel* model, std::size_t row, std::string_view unit) {
    if (unit == "bool") return kSwitch;
    if (unit == "enum") return kChoice;
    // A plug-in with its own row model says itself which of its units count in whole steps.
    if (model && model->kind) return static_cast<std::uint8_t>(model->kind(row));
    for (std::string_view stepped : {"oct", "band", "slot", "steps", "notes", "voices"}) {
        if (unit == stepped) return kStepped;
    }
    return kContinuous;
}

std::vector<std::string> copy_names(std::span<const std::string_view> names) {
    return std::vector<std::string>(names.begin(), names.end());
}

// A row model names value v with entry v, while a table names its minimum with entry 0: a choice row whose
// minimum is above 0 (nimb's gate and pump rates, which never select "off") skips the names below it. The
// maximum comes down to the last named value.
void take_model_names(ParamDef& def, std::span<const std::string_view> names) {
    if (names.empty()) return;
    def.max = std::min(def.max, double(names.size() - 1));
    const double first = std::round(def.min);
    const std::size_t skip = first > 0 ? std::min(std::size_t(first), names.size()) : 0;
    def.enum_names = copy_names(names.subspan(skip));
}

}  // namespace

Table Table::build(const desc::Def& row) {
    const dsp::BuiltinInfo& info = row.info();  // stops with "every plugin row names a built-in"
    const std::string_view plugin = row.id_word;
    const dsp::RowModel* model = info.rows;
    const bool grouped = info.params.size() >= kModuleRows;

    Table table;
    table.plugin = std::string(plugin);
    table.defs.reserve(info.params.size() + 1);
    for (std::size_t i = 0; i < info.params.size(); ++i) {
        const dsp::ParamSpec& spec = info.params[i];
        ParamDef def;
        def.dsp_index = i;
        def.key = spec.name;
        def.unit = spec.unit;
        def.min = spec.min;
        def.max = spec.max;
        def.kind = kind_of(model, i, spec.unit);
        if (def.kind == kChoice) {
            if (model && model->enum_names) {
                if (auto names = model->enum_names(i)) take_model_names(def, *names);
            } else {
                def.enum_names = names_from_help(spec.help, def.min, def.max);
            }
        }
        def.id = param_id(def.key);
        def.name = pretty_name(def.key);
        if (grouped) def.module = module_of(def.key);
        def.def = std::clamp(spec.def, def.min, def.max);
        def.structural = model && model->structural && model->structural(i);
        table.defs.push_back(std::move(def));
    }

    if (row.sidechain_switch()) {
        ParamDef def;
        def.key = "sc_external";
        def.name = "External Sidechain";
        def.unit = "bool";
        def.min = 0.0;
        def.max = 1.0;
        def.def = 0.0;
        def.id = param_id(def.key);
        def.kind = kSwitch;
        table.defs.push_back(std::move(def));
    }

    table.by_id.reserve(table.defs.size());
    for (std::size_t i = 0; i < table.defs.size(); ++i) {
        if (!table.by_id.emplace(table.defs[i].id, i).second) {
            stop(fmt::format("{}: parameter id collision on '{}'", plugin, table.defs[i].key));
        }
    }
    table.snap = info.snap;
    return table;
}

std::optional<std::size_t> Table::index_of(std::uint32_t id) const noexcept {
    const auto it = by_id.find(id);
    if (it == by_id.end()) return std::nullopt;
    return it->second;
}

std::optional<std::size_t> Table::index_by_name(std::string_view key) const noexcept {
    for (std::size_t i = 0; i < defs.size(); ++i) {
        if (defs[i].key == key) return i;
    }
    return std::nullopt;
}

double Table::clean(std::size_t position, double value) const noexcept {
    const ParamDef& def = defs[position];
    if (!std::isfinite(value)) value = def.def;
    value = std::clamp(value, def.min, def.max);
    if (def.kind != kContinuous) value = std::round(value);
    if (snap) value = snap(def.key, value);
    return value;
}

std::vector<std::pair<std::string, double>> Table::saved_list(std::span<const std::atomic<double>> values) const {
    std::vector<std::pair<std::string, double>> out;
    out.reserve(defs.size());
    for (std::size_t i = 0; i < defs.size() && i < values.size(); ++i) {
        out.emplace_back(std::string(defs[i].key), values[i].load(std::memory_order_relaxed));
    }
    return out;
}

dsp::ParamMap Table::param_map(std::span<const std::atomic<double>> values) const {
    dsp::ParamMap out;
    for (std::size_t i = 0; i < defs.size() && i < values.size(); ++i) {
        if (defs[i].dsp_index) out.emplace(std::string(defs[i].key), values[i].load(std::memory_order_relaxed));
    }
    return out;
}

const Table& table(std::size_t position) {
    // A function-local static: the first caller builds, simultaneous first callers wait for it.
    static const std::vector<Table> tables = [] {
        const std::span<const desc::Def> rows = desc::rows();
        std::vector<Table> out;
        out.reserve(rows.size());
        for (const desc::Def& row : rows) out.push_back(Table::build(row));
        return out;
    }();
    if (position >= tables.size()) stop(fmt::format("no parameter table at position {}", position));
    return tables[position];
}

void warm(std::string_view plugin_id) {
    const dsp::BuiltinInfo* info = dsp::builtin_info(plugin_id);
    if (info && info->rows && info->rows->warm) info->rows->warm();
}

}  // namespace params
