// Short random ids and the expansion of "~/" in user paths.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/model.h"
#include "core/paths.h"
#include "support/settings_sandbox.h"

namespace {

// 31 characters: 23 letters (no i, l or o) and the digits 2 to 9. The chi-square test below relies
// on this count.
constexpr std::string_view kAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";

// The empty prefix still gets its underscore, and "kit_pad" shows that an underscore inside the
// prefix is kept.
TEST(NewId, IsThePrefixAnUnderscoreAndSixCharactersOfTheAlphabet) {
    for (std::string_view prefix : {"src", "", "kit_pad"}) {
        for (int i = 0; i < 200; ++i) {
            const std::string id = commands::model::new_id(prefix);
            // Seven is the underscore plus six characters. Asserted first, because substr below
            // throws if the id is shorter than its start position.
            ASSERT_EQ(id.size(), prefix.size() + 7) << id;
            EXPECT_TRUE(id.starts_with(std::string(prefix) + "_")) << id;
            for (char c : std::string_view(id).substr(prefix.size() + 1)) {
                EXPECT_NE(kAlphabet.find(c), std::string_view::npos) << id;
            }
        }
    }
}

// 31000 ids give 186000 characters, so 6000 of each are expected. Taking a random byte modulo 31
// would favour eight characters (about 6539 against 5812 for the rest) and push the sum to about
// 522, far over the limit.
TEST(NewId, DrawsEveryCharacterEquallyOften) {
    std::map<char, int> counts;
    const int ids = 31000;
    for (int i = 0; i < ids; ++i) {
        // Skips the four characters of "src_".
        for (char c : commands::model::new_id("src").substr(4)) ++counts[c];
    }
    // The sum below visits only characters that were seen, so one that never came up would go
    // unnoticed without this check.
    ASSERT_EQ(counts.size(), kAlphabet.size());
    // Chi-square with 30 degrees of freedom; 80 is far beyond the 1e-5 quantile (about 67).
    const double expected = ids * 6.0 / 31.0;
    double chi2 = 0;
    for (const auto& [c, n] : counts) chi2 += (n - expected) * (n - expected) / expected;
    EXPECT_LT(chi2, 80.0);
}

TEST(NewId, ManyThreadsGetDistinctIds) {
    std::vector<std::vector<std::string>> per_thread(4);
    std::vector<std::thread> threads;
    for (auto& ids : per_thread) {
        // Each thread appends to its own vector, and per_thread is never resized, so the
        // references stay valid and no lock is needed.
        threads.emplace_back([&ids] {
            for (int i = 0; i < 2000; ++i) ids.push_back(commands::model::new_id("t"));
        });
    }
    for (std::thread& t : threads) t.join();
    std::set<std::string> all;
    for (const auto& ids : per_thread) all.insert(ids.begin(), ids.end());
    // 8000 draws from 31^6 (about 8.9e8) ids: a repeat has a chance of about 3.6%, more than two of far less.
    EXPECT_GE(all.size(), 7998u);
}

// Only "~/" at the very start is replaced; a lone "~", a "~player" form and a tilde later in the
// path stay as they are.
TEST(ShellExpand, OnlyALeadingTildeSlashIsTheHomeFolder) {
    testing_support::SettingsSandbox box;
    setenv("HOME", "/home/player", 1);
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"~/Music", "/home/player/Music"},
        {"~/Music/rigs/a.nam", "/home/player/Music/rigs/a.nam"},
        {"~/", "/home/player/"},
        {"~", "~"},
        {"~player/Music", "~player/Music"},
        {"/abs/~/x", "/abs/~/x"},
        {"rel/x", "rel/x"},
        {"", ""},
        {" ~/x", " ~/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::shellexpand(c.in), c.out) << c.in;

    // The byte 0xff is never valid in UTF-8; the expected result has U+FFFD (ef bf bd) in its
    // place.
    setenv("HOME", "/home/bad\xff", 1);
    EXPECT_EQ(core::shellexpand("~/x"), "/home/bad\xef\xbf\xbd/x");

    // Without HOME the account record gives the home folder.
    unsetenv("HOME");
    const passwd* account = getpwuid(getuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(core::shellexpand("~/Music"), std::string(account->pw_dir) + "/Music");
}

}  // namespace
