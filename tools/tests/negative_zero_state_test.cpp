// Every plug-in of the bundle that lists them all, with each parameter whose range holds 0 set to -0.0 (a host
// that rounds a random value for a stepped parameter can send it): the saved state, loaded into a new instance
// and saved again, is the same bytes. A host that compares states to see whether a project changed then sees
// no change.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "build_paths.h"
#include "host/bundle.h"
#include "host/session.h"
#include "support/clap_host.h"
#include "support/settings_sandbox.h"

namespace {

using korvane_test::ParamEvents;

TEST(NegativeZeroState, SavingAgainAfterALoadGivesTheSameBytesForEveryPlugin) {
    testing_support::SettingsSandbox sandbox;
    for (const char* name : {"KORVANE_KITS_DIR", "KORVANE_INSTRUMENTS_DIR", "KORVANE_PRUVS_DIR"}) {
        const auto folder = sandbox.root() / name;
        std::filesystem::create_directories(folder);
        ::setenv(name, folder.c_str(), 1);
    }
    std::string error;
    auto bundle = host::Bundle::open(build_paths::bundle_unpinned, error);
    ASSERT_TRUE(bundle) << error;
    const std::vector<host::Listing> plugins = host::list(*bundle);
    ASSERT_FALSE(plugins.empty());
    std::size_t planted = 0;  // plug-ins that really hold a -0.0 when they save
    for (const host::Listing& listing : plugins) {
        SCOPED_TRACE(listing.id);
        auto first = host::Session::create(*bundle, listing.id, error);
        ASSERT_TRUE(first) << error;
        const clap_plugin_t* p = first->plugin();
        const auto* params = static_cast<const clap_plugin_params_t*>(p->get_extension(p, CLAP_EXT_PARAMS));
        ASSERT_TRUE(params);
        ParamEvents zeros;
        for (std::uint32_t i = 0; i < params->count(p); ++i) {
            clap_param_info_t info{};
            ASSERT_TRUE(params->get_info(p, i, &info));
            if (info.min_value <= 0.0 && 0.0 <= info.max_value) zeros.add(info, -0.0);
        }
        params->flush(p, &zeros.in, &zeros.out);  // inactive: the values are stored as they are
        bool holds = false;
        for (const auto& e : zeros.events) {
            double value = 1.0;
            holds = holds || (params->get_value(p, e.param_id, &value) && value == 0.0 && std::signbit(value));
        }
        planted += holds;

        const auto saved = first->save_state();
        ASSERT_TRUE(saved);
        auto second = host::Session::create(*bundle, listing.id, error);
        ASSERT_TRUE(second) << error;
        ASSERT_TRUE(second->load_state(*saved));
        EXPECT_EQ(second->save_state(), saved) << "saving again after a load changed the state";
    }
    EXPECT_GT(planted, 0u) << "no plug-in held a -0.0: the test tests nothing";
    for (const char* name : {"KORVANE_KITS_DIR", "KORVANE_INSTRUMENTS_DIR", "KORVANE_PRUVS_DIR"}) ::unsetenv(name);
}

}  // namespace
