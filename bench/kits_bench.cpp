// Listing a kits folder of 1,000 kits (each a 16-pad document with a samples folder); "per_kit" is the time of
// one kit's share of the scan.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dsp/gravlok/library/kits.h"

namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is flushed and closed by the end of the statement.
// Folders that already exist are no error, which lets the three samples share one.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string kit_document(int i) {
    std::string pads;
    // Pads take notes 36 to 51. Their two layers meet at 63 and 64, so velocities 1 to 127 are
    // covered without gap or overlap.
    for (int p = 0; p < 16; ++p) {
        pads += (p ? ",\n" : "") + std::string("{\"note\": ") + std::to_string(36 + p) + ", \"name\": \"Pad\", " +
                "\"layers\": [{\"vel\": [1, 63], \"rr\": [{\"files\": {\"close\": \"samples/a.wav\", \"room\": " +
                "\"samples/b.wav\"}, \"gain_db\": -1.5}]}, {\"vel\": [64, 127], \"rr\": [{\"files\": {\"close\": " +
                "\"samples/c.wav\"}}]}]}";
    }
    return "{\"id\": \"kit-" + std::to_string(i) + "\", \"name\": \"Kit " + std::to_string(i) +
           "\", \"category\": \"Acoustic\", \"mics\": [\"close\", \"room\"], \"pads\": [" + pads + "]}";
}

class KitsFolder {
public:
    static constexpr int kKits = 1000;

    KitsFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-kits-bench-XXXXXX";
        // mkdtemp replaces the six X's in place, so the pattern must be a writable string, and it
        // is the real folder name only after this call.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        for (int i = 0; i < kKits; ++i) {
            const fs::path kit = root_ / ("kit-" + std::to_string(i));
            write(kit / "kit.json", kit_document(i));
            // The samples are 512 bytes of the letter x with no WAV header; they only give the
            // paths named in kit.json a file to point at.
            for (const char* name : {"a.wav", "b.wav", "c.wav"}) write(kit / "samples" / name, std::string(512, 'x'));
        }
    }
    ~KitsFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

void BM_ScanThousandKits(benchmark::State& state) {
    // Static, because the library may call this function several times while settling on an
    // iteration count; the thousand kits are written once, before timing, and removed at program
    // exit.
    static const KitsFolder folder;
    for (auto _ : state) {
        auto kits = dsp::gravlok::library::installed(folder.root());
        if (kits.size() != KitsFolder::kKits) state.SkipWithError("a kit was not listed");
        benchmark::DoNotOptimize(kits);
    }
    // The rate flag multiplies by the iterations and divides by the time, and the inversion turns
    // that into time per kit: a scan of 50 ms reads as 50 microseconds.
    state.counters["per_kit"] = benchmark::Counter(double(KitsFolder::kKits),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScanThousandKits)->Unit(benchmark::kMillisecond);

}  // namespace
