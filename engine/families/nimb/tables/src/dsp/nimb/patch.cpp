#include "dsp/nimb/patch.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_strict.h"

namespace dsp::nimb::patch {

namespace js = core::json_strict;

core::Result<UserSlots> read_user_slots(std::optional<std::string_view> text) {
    UserSlots slots;
    if (!text) return slots;
    auto doc = js::read(*text);
    if (!doc) return core::error(doc.error().detail);
    const nlohmann::json& state = doc.value();
    if (!state.is_object()) return core::error(js::invalid_type(state, "struct State"));
    if (const auto* preset = js::member(state, "preset"); preset && !preset->is_null() && !preset->is_string()) {
        return core::error(fmt::format("preset: {}", js::invalid_type(*preset, "a string")));
    }
    const auto* user = js::member(state, "user");
    if (!user) return slots;
    if (!user->is_array()) return core::error(fmt::format("user: {}", js::invalid_type(*user, "a sequence")));
    for (std::size_t i = 0; i < user->size(); ++i) {
        const nlohmann::json& entry = (*user)[i];
        if (entry.is_null()) continue;
        // Every entry is checked, also beyond the slots: a broken one makes the whole state unreadable.
        auto table = recipes::read_user_table(entry);
        if (!table) return core::error(fmt::format("user[{}]: {}", i, table.error()));
        if (i < kUserSlots) slots[i] = std::move(table.value());
    }
    return slots;
}

UserSlots user_tables(std::optional<std::string_view> text) {
    auto slots = read_user_slots(text);
    return slots ? std::move(slots.value()) : UserSlots{};
}

}  // namespace dsp::nimb::patch
