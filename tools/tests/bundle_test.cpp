// The built bundles, loaded through dlopen and the CLAP ABI as a host loads them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "build_paths.h"
#include "host/bundle.h"
#include "support/pinned_libraries.h"

namespace {

// A failed load fails the test here with the loader's own message, but null is still returned,
// because EXPECT does not stop the test. Each caller therefore checks the pointer with ASSERT_TRUE
// before using it.
std::unique_ptr<host::Bundle> open(const char* path) {
    std::string error;
    auto bundle = host::Bundle::open(path, error);
    EXPECT_NE(bundle, nullptr) << error;
    return bundle;
}

// The command goes through a shell, so it may hold pipes, quotes and redirections. Only stdout is
// collected; a caller that wants the error text adds 2>&1 itself. What lands in *status is the
// wait status from pclose, not the exit code: an exit with 2 is read through WEXITSTATUS, while 0
// means a normal exit with 0.
std::string run(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    // A read may fill only part of the buffer, so just the n bytes read are appended; a count of 0
    // ends the loop.
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
    *status = pclose(pipe);
    return out;
}

TEST(Bundle, PinnedListsOnlyThePinnedPlugin) {
    // The values below belong to one plug-in, so a tree built to pin another skips them instead of
    // failing.
    if (std::string(build_paths::pinned_id) != "toskel") GTEST_SKIP() << "built with another pinned id";
    auto bundle = open(build_paths::bundle);
    ASSERT_TRUE(bundle);
    auto listing = host::list(*bundle);
    ASSERT_EQ(listing.size(), 1u);
    const host::Listing& r = listing[0];
    EXPECT_EQ(r.id, "com.korvane.toskel");
    EXPECT_EQ(r.name, "Toskel");
    EXPECT_EQ(r.vendor, "Korvane");
    EXPECT_EQ(r.version, "1.0.0");
    EXPECT_EQ(r.description, "Toskel: an amp and cabinet matched to a recording.");
    EXPECT_EQ(r.features, (std::vector<std::string>{"audio-effect", "distortion", "stereo"}));
    EXPECT_FALSE(r.url.empty());
    EXPECT_EQ(r.url, r.manual_url);
    // An assertion, not an expectation: the next lines dereference it. The same holds for the au
    // part.
    ASSERT_TRUE(r.vst3);
    EXPECT_EQ(r.vst3->vendor, "Korvane");
    EXPECT_EQ(r.vst3->category, "Fx|Distortion");
    EXPECT_FALSE(r.vst3->has_component_id);
    ASSERT_TRUE(r.au);
    EXPECT_EQ(r.au->type, "aufx");
    EXPECT_EQ(r.au->subtype, "TSkl");

    // Only the pinned plug-in can be made.
    const clap_plugin_factory_t* f = bundle->plugin_factory();
    // Static, so the host struct outlives the plug-in that is handed its address. It offers no
    // extensions (each query gets null) and ignores the three requests a plug-in can make, so
    // creation and init have to work with a bare host.
    static const clap_host_t host = {
        CLAP_VERSION_INIT, nullptr, "korvane-tests", "Korvane", "", "1.0.0",
        [](const clap_host_t*, const char*) -> const void* { return nullptr; },
        [](const clap_host_t*) {}, [](const clap_host_t*) {}, [](const clap_host_t*) {},
    };
    // This id is the first one the unpinned bundle lists, so it is refused because of the pin and
    // not because the plug-in is unknown.
    EXPECT_EQ(f->create_plugin(f, &host, "com.korvane.nimb"), nullptr);
    const clap_plugin_t* p = f->create_plugin(f, &host, "com.korvane.toskel");
    ASSERT_NE(p, nullptr);
    // CLAP wants init called once after creation and before any other use. destroy frees the
    // plug-in, so p must not be touched after it.
    EXPECT_TRUE(p->init(p));
    p->destroy(p);
}

TEST(Bundle, UnpinnedListsAll45InRowOrder) {
    auto bundle = open(build_paths::bundle_unpinned);
    ASSERT_TRUE(bundle);
    auto listing = host::list(*bundle);
    // The order is part of what is tested: entry i is compared with listing i. A new plug-in has
    // to be added here at the same place as in the bundle, and the indexes used after the loop
    // move with it.
    const char* ids[] = {
        "nimb",      "sorva",   "gravlok",  "pruv",       "sampled",  "synth",    "drums",   "vocoder", "marlune",
        "tune",      "toskel",  "voice",    "resonance",  "rider",    "halftime", "eq",      "compressor",
        "gate",      "deesser", "limiter",  "multiband",  "fet",      "opto",     "buscomp", "clipper", "transient",
        "imager",    "tubeeq",  "bassenh",  "saturator",  "retro",    "amp",      "delay",   "reverb",  "chorus",
        "phaser",    "flanger", "tremolo",  "shimmer",    "ott",      "distortion", "shifter", "gater", "autowah",
        "pump",
    };
    // Stops the test on a different count, since the loop runs over the listing and would
    // otherwise read past the end of ids.
    ASSERT_EQ(listing.size(), std::size(ids));
    for (std::size_t i = 0; i < listing.size(); ++i) {
        EXPECT_EQ(listing[i].id, std::string("com.korvane.") + ids[i]);
        ASSERT_TRUE(listing[i].vst3) << i;
        ASSERT_TRUE(listing[i].au) << i;
        EXPECT_EQ(listing[i].au->subtype.size(), 4u);
    }
    // Index 8 is marlune and index 19 is limiter, counted from zero in the list above.
    EXPECT_EQ(listing[8].features, (std::vector<std::string>{"note-effect", "chords", "utility"}));
    EXPECT_EQ(listing[8].au->type, "aumi");
    EXPECT_EQ(listing[19].description, "Look-ahead brickwall limiter (5 ms).");
}

TEST(Bundle, ExportsOnlyTheEntry) {
    int status = 0;
    // nm prints one line for each dynamic symbol the bundle defines, so the number of lines is the
    // number of exports. Its error text is joined in so that a failure shows it.
    std::string out = run(std::string("nm -D --defined-only ") + build_paths::bundle + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find(" clap_entry"), std::string::npos) << out;
    std::size_t lines = 0;
    // Each find starts one past the last newline found; without the ++pos it would find the same
    // one for ever.
    for (std::size_t pos = 0; (pos = out.find('\n', pos)) != std::string::npos; ++pos) ++lines;
    EXPECT_EQ(lines, 1u) << out;
}

// Neither bundle links FFmpeg: with what they pull in its libraries are about ninety shared objects, and loading
// them took most of a host's scan. The decoder opens them the first time a file needs them.
TEST(Bundle, LoadsWithoutFfmpeg) {
    // ldd follows dependencies of dependencies, so a library pulled in through another one is
    // caught too.
    for (const char* path : {build_paths::bundle, build_paths::bundle_unpinned}) {
        int status = 0;
        const std::string out = run(std::string("ldd '") + path + "' 2>&1", &status);
        ASSERT_EQ(status, 0) << out;
        for (const char* library : {"libavformat", "libavcodec", "libavutil", "libswresample"})
            EXPECT_EQ(out.find(library), std::string::npos) << path << " links " << library << ":\n" << out;
    }
    // ldd shows only what is linked. This part covers a library opened by code that runs while the
    // bundle is loaded and its plug-ins are listed.
    auto bundle = open(build_paths::bundle_unpinned);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(host::list(*bundle).size(), 45u);
    EXPECT_FALSE(testing_support::is_mapped("libavformat.so"));
    EXPECT_FALSE(testing_support::is_mapped("libavcodec.so"));
}

TEST(Bundle, OpenReportsMissingFiles) {
    std::string error;
    EXPECT_EQ(host::Bundle::open("/nonexistent/Korvane.clap", error), nullptr);
    EXPECT_NE(error.find("cannot load"), std::string::npos);
}

TEST(HostCli, ListPrintsTheDescriptor) {
    if (std::string(build_paths::pinned_id) != "toskel") GTEST_SKIP() << "built with another pinned id";
    int status = 0;
    std::string out = run(std::string(build_paths::host_exe) + " list " + build_paths::bundle, &status);
    EXPECT_EQ(status, 0);
    // Fragments are looked for, not the whole text, so lines can be added or moved without
    // breaking the test.
    for (const char* part : {"plugins: 1", "[0] com.korvane.toskel", "name: Toskel", "vendor: Korvane",
                             "features: audio-effect, distortion, stereo", "category \"Fx|Distortion\"",
                             "type \"aufx\", subtype \"TSkl\"", "manufacturer \"Krvn\" \"Korvane\""}) {
        EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
    }
    out = run(std::string(build_paths::host_exe) + " list /nonexistent.clap 2>&1", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("cannot load"), std::string::npos);
}

// A bundle named without a folder is the file in the current folder, as any file argument is: the name is never
// looked for on the library path (where the loader would find a system library of that name).
TEST(HostCli, ListTakesABundleNamedWithoutAFolderFromTheCurrentFolder) {
    // Made absolute so that parent_path always gives a folder to change to; a bare file name would
    // give an empty one.
    const std::filesystem::path bundle = std::filesystem::absolute(build_paths::bundle_unpinned);
    // The environment setting stands after the && so that it applies to the host and not to cd.
    // The host is started from the bundle's folder, so host_exe must not be a path relative to the
    // folder the tests started in.
    const std::string in_its_folder = "cd '" + bundle.parent_path().string() + "' && " + build_paths::host_env() +
                                      build_paths::host_exe + " list ";
    int status = 0;
    std::string out = run(in_its_folder + bundle.filename().string() + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("plugins: 45"), std::string::npos) << out;
    // The loader would find this name on the library path. The ./ in the expected message proves
    // the name was turned into a path in the current folder first.
    out = run(in_its_folder + "libc.so.6 2>&1", &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("cannot load libc.so.6: ./libc.so.6: cannot open shared object file: No such file or directory"),
              std::string::npos)
        << out;
    // An empty name names no bundle: a mistake in the command line, named as such.
    out = run(in_its_folder + "'' 2>&1", &status);
    // The exit code means something only after a normal exit, so WIFEXITED is asked first; a crash
    // cannot pass for code 2.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << out;
    EXPECT_NE(out.find("korvane-host: FILE.clap: '' is not a value it takes: a file"), std::string::npos) << out;
}

// An independent host (Debian's qtractor scanner) catches layout mistakes that our own host, which shares
// our declarations, cannot.
TEST(IndependentHost, ScannerCreatesEveryPlugin) {
    const char* scanner = "/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan";
    if (!std::filesystem::exists(scanner)) GTEST_SKIP() << "qtractor_plugin_scan is not installed";
    int status = 0;
    // Lets the Qt scanner start on a machine without a display.
    std::string env = "QT_QPA_PLATFORM=offscreen";
    if (build_paths::sanitized()) {
        // The sanitizer's runtime has to be loaded before everything else in a process, and the
        // scanner does not bring it, so it is preloaded.
        env += std::string(" LD_PRELOAD=") + build_paths::asan_runtime + " ASAN_OPTIONS=detect_leaks=0";
    }
    // The scanner takes the bundle as a CLAP: line on its stdin. The settings follow the pipe
    // sign, so they reach the scanner and not echo, and stderr is dropped to leave only its
    // listing to count.
    std::string cmd =
        std::string("echo 'CLAP:") + build_paths::bundle_unpinned + "' | " + env + " " + scanner + " 2>/dev/null";
    std::string out = run(cmd, &status);
    std::size_t lines = 0;
    for (std::size_t pos = 0; (pos = out.find("CLAP|", pos)) != std::string::npos; ++pos) ++lines;
    EXPECT_EQ(lines, 45u) << out;
    EXPECT_NE(out.find("CLAP|Toskel|"), std::string::npos) << out;
}

}  // namespace
