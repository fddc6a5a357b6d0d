/*
 * Reads user wavetable slots out of a state text, then answers questions about the slots it read.
 * read_user_slots checks the JSON and fills the slots, and user_tables wraps it for callers who
 * want empty slots instead of an error. held_counts, undecodable_tables and content_key take the
 * filled slots and change nothing in them, so they can run in any order. Bad counts and bad base64
 * are reported as notes rather than read errors here.
 */
#include "dsp/nimb/patch.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/json_strict.h"
#include "core/utf8.h"

namespace dsp::nimb::patch {

namespace js = core::json_strict;

core::Result<UserSlots> read_user_slots(std::optional<std::string_view> text, std::vector<std::string>* unused) {
    UserSlots slots;
    if (!text) return slots;
    auto doc = js::read(*text);
    if (!doc) return core::error(js::unreadable(doc.error()));
    const nlohmann::json& state = doc.value();
    if (!state.is_object()) return core::error(js::invalid_type(state, "a map"));
    // Only the type of the preset is checked; its value is not kept.
    if (const auto* preset = js::member(state, "preset"); preset && !preset->is_null() && !preset->is_string()) {
        return core::error(js::field_invalid_type("preset", *preset, "a string or null"));
    }
    const auto* user = js::member(state, "user");
    if (!user) return slots;
    if (!user->is_array()) return core::error(js::field_invalid_type("user", *user, "a sequence"));
    for (std::size_t i = 0; i < user->size(); ++i) {
        const nlohmann::json& entry = (*user)[i];
        // A null still uses up its index, so a null followed by a record leaves slot 0 empty and
        // fills slot 1.
        if (entry.is_null()) continue;
        // Every entry is checked, also beyond the slots: a broken one makes the whole state unreadable.
        auto table = recipes::read_user_table(entry);
        if (!table) return core::error(fmt::format("\"user[{}]\": {}", i, table.error()));
        if (i < kUserSlots) {
            slots[i] = std::move(table.value());
        } else if (unused) {
            unused->push_back(fmt::format("\"user[{}]\": there are {} user wavetable slots, so it is not used", i,
                                          kUserSlots));
        }
    }
    return slots;
}

std::vector<std::string> held_counts(const UserSlots& slots) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i]) continue;
        // The stored count is left as it was and only the message shows the held value: frames of
        // 40 is told as playing as 32, and 0 as playing as 1.
        const auto note = [&](std::string_view key, std::uint64_t v, std::uint64_t hi) {
            if (v >= 1 && v <= hi) return;
            out.push_back(fmt::format("\"user[{}].{}\": {} lies outside 1 to {}, so it plays as {}", i, key, v, hi,
                                      std::clamp<std::uint64_t>(v, 1, hi)));
        };
        note("frames", slots[i]->frames, recipes::kMaxUserFrames);
        note("harm", slots[i]->harm, recipes::kMaxUserHarmonics);
    }
    return out;
}

namespace {

struct Fnv {
    std::uint64_t k = 0xcbf29ce484222325ull;
    void byte(std::uint8_t b) noexcept { k = (k ^ b) * 0x100000001b3ull; }
    // Feeds the low byte first by shifting, so the key does not depend on the machine's byte
    // order.
    void word(std::uint64_t w) noexcept {
        for (int i = 0; i < 8; ++i) byte(std::uint8_t(w >> (8 * i)));
    }
    void text(std::string_view s) noexcept {
        word(s.size());
        for (char c : s) byte(std::uint8_t(c));
    }
};

}  // namespace

std::uint64_t content_key(const UserSlots& slots) noexcept {
    Fnv h;
    for (const auto& slot : slots) {
        // An empty slot still feeds a 0 byte, which makes the position of a record part of the
        // key.
        h.byte(slot ? 1 : 0);
        if (!slot) continue;
        h.text(slot->name);
        h.text(slot->data);
        h.word(slot->frames);
        h.word(slot->harm);
    }
    return h.k;
}

std::optional<std::string> undecodable_tables(const UserSlots& slots) {
    std::string notes;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // Decoding is done just to see whether it succeeds; the bytes are dropped.
        if (!slots[i] || core::base64::decode(slots[i]->data, core::base64::Padding::required)) continue;
        if (!notes.empty()) notes += "; ";
        notes += fmt::format("\"user[{}].data\": {} is not base64, so that table plays empty",
                             i, core::shown_text(slots[i]->data, true, 40));
    }
    if (notes.empty()) return std::nullopt;
    return notes;
}

UserSlots user_tables(std::optional<std::string_view> text) {
    auto slots = read_user_slots(text);
    return slots ? std::move(slots.value()) : UserSlots{};
}

}  // namespace dsp::nimb::patch
