// Selection, the entry functions and the three factories. The pinned row is process-wide: the tests that pin
// one are in "ProcessWide" suites, which ctest runs one to a process, so each starts unpinned.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "clap_abi.h"
#include "lib.h"

namespace {

// Exercises the plug-in library through its exported functions and the function tables they
// return. The typed helpers look up a factory by id, and create() hands the plug-in factory a
// shared stub host. With nothing selected, the factories are expected to list 45 rows; after a
// successful korvane_clap_select they list one, at index 0, and create only that row. A selection
// lasts for the rest of the process, so each pinning test selects before it checks.
const clap_host_t* test_host() {
    // Static, so the pointer stays valid for any plug-in that keeps it. It offers no extensions
    // and ignores requests.
    static const clap_host_t host = {
        CLAP_VERSION_INIT, nullptr, "korvane-tests", "Korvane", "", "1.0.0",
        [](const clap_host_t*, const char*) -> const void* { return nullptr; },
        [](const clap_host_t*) {}, [](const clap_host_t*) {}, [](const clap_host_t*) {},
    };
    return &host;
}

// The lookup returns an untyped pointer, so each helper's id and cast type must agree; the
// compiler cannot catch a mismatch.
const clap_plugin_factory_t* plugin_factory() {
    return static_cast<const clap_plugin_factory_t*>(korvane_clap_get_factory(CLAP_PLUGIN_FACTORY_ID));
}
const clap_plugin_factory_as_vst3_t* vst3_factory() {
    return static_cast<const clap_plugin_factory_as_vst3_t*>(korvane_clap_get_factory(CLAP_PLUGIN_FACTORY_INFO_VST3));
}
const clap_plugin_factory_as_auv2_t* au_factory() {
    return static_cast<const clap_plugin_factory_as_auv2_t*>(korvane_clap_get_factory(CLAP_PLUGIN_FACTORY_INFO_AUV2));
}

// Returns null when the factory refuses; otherwise the caller must destroy the instance, which has
// not been initialised yet.
const clap_plugin_t* create(const char* id) {
    auto* f = plugin_factory();
    return f->create_plugin(f, test_host(), id);
}

TEST(Factory, GetFactoryAnswersExactlyThreeIds) {
    EXPECT_NE(plugin_factory(), nullptr);
    EXPECT_NE(vst3_factory(), nullptr);
    EXPECT_NE(au_factory(), nullptr);
    EXPECT_EQ(korvane_clap_get_factory(nullptr), nullptr);
    // Near misses: an id must match whole, so a missing suffix or a trailing space gets null.
    EXPECT_EQ(korvane_clap_get_factory("clap.plugin-factory-info-as-vst3"), nullptr);
    EXPECT_EQ(korvane_clap_get_factory("clap.plugin-factory "), nullptr);
    EXPECT_EQ(korvane_clap_get_factory(""), nullptr);
    EXPECT_TRUE(korvane_clap_init(nullptr));
}

// The literals depend on the row table: adding a row changes the count 45 and last index 44, and
// inserting one early also shifts row 8.
TEST(Factory, UnpinnedListsAllRows) {
    auto* f = plugin_factory();
    EXPECT_EQ(f->get_plugin_count(f), 45u);
    ASSERT_NE(f->get_plugin_descriptor(f, 44), nullptr);
    EXPECT_STREQ(f->get_plugin_descriptor(f, 44)->id, "com.korvane.pump");
    EXPECT_EQ(f->get_plugin_descriptor(f, 45), nullptr);
    auto* v = vst3_factory();
    EXPECT_STREQ(v->get_vst3_info(v, 0)->features, "Instrument|Synth");
    EXPECT_EQ(v->get_vst3_info(v, 45), nullptr);
    clap_plugin_info_as_auv2_t info{};
    auto* a = au_factory();
    ASSERT_TRUE(a->get_auv2_info(a, 8, &info));
    EXPECT_STREQ(info.au_type, "aumi");
    EXPECT_STREQ(info.au_subt, "Mrln");
    // Reuses the filled struct, so the type must really be overwritten, from "aumi" to "aumu".
    ASSERT_TRUE(a->get_auv2_info(a, 0, &info));
    EXPECT_STREQ(info.au_type, "aumu");
    EXPECT_FALSE(a->get_auv2_info(a, 45, &info));
    EXPECT_FALSE(a->get_auv2_info(a, 0, nullptr));
    // Every row can be created while nothing is pinned.
    const clap_plugin_t* p = create("com.korvane.nimb");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->desc->id, "com.korvane.nimb");
    p->destroy(p);
}

TEST(ProcessWidePin, PinnedToToskel) {
    ASSERT_TRUE(korvane_clap_select("toskel"));
    auto* f = plugin_factory();
    EXPECT_EQ(f->get_plugin_count(f), 1u);
    ASSERT_NE(f->get_plugin_descriptor(f, 0), nullptr);
    // The pinned row is renumbered to index 0, whatever its place in the full list.
    EXPECT_STREQ(f->get_plugin_descriptor(f, 0)->id, "com.korvane.toskel");
    EXPECT_EQ(f->get_plugin_descriptor(f, 1), nullptr);
    clap_plugin_info_as_auv2_t info{};
    auto* a = au_factory();
    ASSERT_TRUE(a->get_auv2_info(a, 0, &info));
    EXPECT_STREQ(info.au_type, "aufx");
    EXPECT_STREQ(info.au_subt, "TSkl");
    EXPECT_FALSE(a->get_auv2_info(a, 1, &info));
    auto* v = vst3_factory();
    ASSERT_NE(v->get_vst3_info(v, 0), nullptr);
    EXPECT_STREQ(v->get_vst3_info(v, 0)->features, "Fx|Distortion");
    EXPECT_STREQ(v->get_vst3_info(v, 0)->vendor, "Korvane");
    EXPECT_EQ(v->get_vst3_info(v, 1), nullptr);
    EXPECT_STREQ(v->vendor, "Korvane");
    EXPECT_EQ(v->email_contact, nullptr);
    EXPECT_STREQ(a->manufacturer_code, "Krvn");
    EXPECT_STREQ(a->manufacturer_name, "Korvane");
}

TEST(ProcessWidePin, CreateRulesWhilePinned) {
    ASSERT_TRUE(korvane_clap_select("toskel"));
    // Creatable while unpinned, so the pin causes this refusal.
    EXPECT_EQ(create("com.korvane.nimb"), nullptr);
    // Selection takes the short name, but creation needs the full id in exact case.
    EXPECT_EQ(create("toskel"), nullptr);
    EXPECT_EQ(create("com.korvane."), nullptr);
    EXPECT_EQ(create("com.korvane.TOSKEL"), nullptr);
    EXPECT_EQ(create("com.korvane.toskel\xff"), nullptr);
    auto* f = plugin_factory();
    // The id is valid here, so only the null host can be refused.
    EXPECT_EQ(f->create_plugin(f, nullptr, "com.korvane.toskel"), nullptr);
    EXPECT_EQ(f->create_plugin(f, test_host(), nullptr), nullptr);
    const clap_plugin_t* p = create("com.korvane.toskel");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->desc->id, "com.korvane.toskel");
    EXPECT_TRUE(p->init(p));
    p->destroy(p);
}

TEST(ProcessWideSelect, FirstSelectionWins) {
    EXPECT_FALSE(korvane_clap_select(nullptr));
    EXPECT_FALSE(korvane_clap_select("nosuch"));
    EXPECT_FALSE(korvane_clap_select("click"));
    // 0xC3 opens a two-byte sequence, which 0x28 cannot continue.
    EXPECT_FALSE(korvane_clap_select("tosk\xc3\x28"));  // not UTF-8
    // Fetched before the selection and used after it: the same table goes from 45 rows to 1.
    auto* f = plugin_factory();
    EXPECT_EQ(f->get_plugin_count(f), 45u);  // refusals pin nothing
    EXPECT_TRUE(korvane_clap_select("toskel"));
    // Repeating the pinned name succeeds; a different one fails and leaves the pin in place.
    EXPECT_TRUE(korvane_clap_select("toskel"));
    EXPECT_FALSE(korvane_clap_select("nimb"));
    EXPECT_EQ(f->get_plugin_count(f), 1u);
    EXPECT_STREQ(f->get_plugin_descriptor(f, 0)->id, "com.korvane.toskel");
}

}  // namespace
