/*
 * Runs the ZIP reader over archives that write_zip builds in memory, then compares the entries, or
 * the exact error text, with what is expected. Some tests go through entries(), which returns
 * names and inflated data; others call directory(), which judges the headers alone, and extract(),
 * which feeds one entry to a sink in pieces. Where the writer has no switch for a defect, a test
 * patches bytes at offsets counted back from the end: 22 for the end record, then 46 plus the name
 * length for a central header. Those offsets hold only for archives without a comment or extra
 * fields.
 */
#include "dsp/gravlok/unzip.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "zip_writer.h"

namespace {

using namespace packs_test;
namespace unzip = dsp::gravlok::unzip;

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Leaves declared_size unset, so write_zip records the real length; the tests set that field
// afterwards when they want a false one.
ZipEntry stored(std::string name, std::string_view data) { return ZipEntry{std::move(name), bytes_of(data)}; }
// Only sets the flag: write_zip does the compressing, so data stays plain and the recorded size
// and CRC are those of the uncompressed content.
ZipEntry deflated(std::string name, std::string_view data) {
    ZipEntry e{std::move(name), bytes_of(data)};
    e.deflate = true;
    return e;
}

TEST(Unzip, ReadsStoredAndDeflatedEntriesInDirectoryOrder) {
    const std::string long_text(100000, 'x');
    const Bytes archive = write_zip({{stored("kit.json", "{}"), ZipEntry{"samples/", {}},
                                      deflated("samples/kick.wav", long_text), stored("empty", "")}});
    auto list = unzip::entries(archive);
    // ASSERT rather than EXPECT, because the lines below dereference the result and must not run
    // on a failed one.
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 3u);  // the folder entry is left out
    EXPECT_EQ((*list)[0].name, "kit.json");
    EXPECT_EQ(text_of((*list)[0].data), "{}");
    EXPECT_EQ((*list)[1].name, "samples/kick.wav");
    EXPECT_EQ(text_of((*list)[1].data), long_text);
    EXPECT_EQ((*list)[2].name, "empty");
    EXPECT_TRUE((*list)[2].data.empty());
}

// The byte 0xff can't occur in valid UTF-8, so it comes back as U+FFFD, which is the three bytes
// ef bf bd.
TEST(Unzip, NamesTurnBackslashesIntoSlashesAndReplaceBadUtf8) {
    const Bytes archive = write_zip({{stored("kit\\samples\\a.wav", "a"), stored("bad\xff.wav", "b")}});
    auto list = unzip::entries(archive);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ((*list)[0].name, "kit/samples/a.wav");
    EXPECT_EQ((*list)[1].name, "bad\xef\xbf\xbd.wav");
}

TEST(Unzip, EmptyArchiveAndArchiveComments) {
    auto empty = unzip::entries(write_zip({}));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());

    // The comment length is a 16-bit field, so 65535 is the longest that can be recorded. The end
    // record then starts 22 + 65535 = 65557 bytes before the end of the archive.
    Zip with_comment{{stored("a", "1")}, std::string(65535, 'c')};
    auto longest = unzip::entries(write_zip(with_comment));
    ASSERT_TRUE(longest) << longest.error();
    EXPECT_EQ(longest->size(), 1u);

    // With 65536 bytes the writer's 16-bit length also wraps to 0, so the record no longer
    // accounts for the bytes that follow it.
    with_comment.comment += 'c';  // one byte more puts the end record out of reach
    auto too_long = unzip::entries(write_zip(with_comment));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "not a zip archive");
}

TEST(Unzip, TheCrcIsNotChecked) {
    Bytes archive = write_zip({{stored("a.txt", "hello")}});
    // The CRC follows the signature (4 bytes), version, flags and method (2 each) and the time
    // stamp (4): 4 + 6 + 4 = 14.
    archive[14] ^= 0xff;  // the local header's CRC
    // Counted from the end: 22 for the end record, 5 for the name "a.txt" and 46 for the fixed
    // header give the header's start, and its CRC lies 16 bytes in.
    archive[archive.size() - 22 - 5 - 46 + 16] ^= 0xff;  // the central header's CRC
    auto list = unzip::entries(archive);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(text_of((*list)[0].data), "hello");
}

TEST(Unzip, EveryErrorText) {
    // These helpers take the entry by value and return the changed copy, so they can wrap stored()
    // or deflated() inside the table.
    auto declared = [](ZipEntry e, std::uint32_t size) {
        e.declared_size = size;
        return e;
    };
    auto method = [](ZipEntry e, std::uint16_t m) {
        e.method_override = m;
        return e;
    };
    auto broken_local = [](ZipEntry e) {
        e.break_local_signature = true;
        return e;
    };
    // The low three bits of the first 0xff byte mark a final block of type 3, which deflate
    // reserves, so zlib stops at once with "invalid block type". The packed bytes replace the
    // compressed content, while data stays empty.
    ZipEntry garbage = stored("junk", "");
    garbage.deflate = true;
    garbage.packed = bytes_of("\xff\xff\xff\xff");

    const Bytes one = write_zip({{stored("a", "abc")}});
    // The archive is 34 bytes of local record (30 + 1 + 3), 47 of central header and 22 of end
    // record, 103 in all, so the directory starts at 34.
    const std::size_t directory = one.size() - 22 - 47;  // one central header with a one-byte name
    // Keeps 34 + 20 = 54 bytes and puts the 22-byte end record straight after them. That record
    // still says 47 bytes of directory from 34, which would end at 81 in an archive of 76.
    Bytes truncated_directory(one.begin(), one.begin() + std::ptrdiff_t(directory) + 20);
    truncated_directory.insert(truncated_directory.end(), one.end() - 22, one.end());
    // Keep the end record pointing past the shortened central header.
    Zip far{{stored("a", "abc")}};
    far.directory_offset = 1000;
    Zip local_far{{stored("a", "abc")}};

    struct Case {
        const char* what;
        Bytes archive;
        std::string error;
    };
    // Each archive is meant to fail for one reason, with sizes just off the limit: 21 bytes is one
    // short of an end record, "abc" declares 4 instead of 3, and "abcdef" declares 7 and then 5
    // instead of 6. An offset of 0xffffffff is the ZIP format's mark for a value kept in a 64-bit
    // record.
    const std::vector<Case> cases = {
        {"shorter than an end record", Bytes(21, 0), "not a zip archive"},
        {"no end record", Bytes(200, 'x'), "not a zip archive"},
        {"64-bit archive", [] { Zip z; z.directory_offset = 0xffffffffu; return write_zip(z); }(),
         "zip64 archives are not supported"},
        {"directory past the end", write_zip(far), "zip is truncated"},
        {"central header cut short", truncated_directory, "zip is truncated"},
        {"central signature", [] { Zip z{{stored("a", "abc")}}; z.break_central_signature = true; return write_zip(z); }(),
         "broken zip central directory"},
        {"local signature", write_zip({{broken_local(stored("a.wav", "abc"))}}), "broken zip entry a.wav"},
        {"method 12", write_zip({{method(stored("b.wav", "abc"), 12)}}), "b.wav: zip compression method 12 is not supported"},
        {"stored sizes differ", write_zip({{declared(stored("c", "abc"), 4)}}), "c: size does not match the archive"},
        {"deflated one byte short", write_zip({{declared(deflated("d", "abcdef"), 7)}}), "d: size does not match the archive"},
        {"deflated one byte long", write_zip({{declared(deflated("e", "abcdef"), 5)}}), "e: size does not match the archive"},
        {"not deflate data", write_zip({{declared(garbage, 10)}}), "cannot inflate junk: invalid block type"},
    };
    for (const Case& c : cases) {
        auto list = unzip::entries(c.archive);
        ASSERT_FALSE(list) << c.what;
        // Compares the whole text, so rewording a message in the reader means changing this table
        // too.
        EXPECT_EQ(list.error(), c.error) << c.what;
    }
}

TEST(Unzip, EntryDataPastTheEndIsTruncated) {
    Bytes archive = write_zip({{stored("a", std::string(100, 'a'))}});
    // Claim more packed bytes in the central header than the archive holds.
    const std::size_t central = archive.size() - 22 - 47;
    // Sets the low two bytes of the packed size (at 20) and of the uncompressed size (at 24),
    // turning 100 into 65535 in both. A stored entry needs the two to agree; if only one changed,
    // the entry would also have mismatched sizes. The local header still says 100.
    archive[central + 20] = 0xff;
    archive[central + 21] = 0xff;
    archive[central + 24] = 0xff;
    archive[central + 25] = 0xff;
    auto list = unzip::entries(archive);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "zip is truncated");
}

// Reads little-endian, as ZIP stores its numbers. Each byte is widened before the shift, since
// shifting a promoted int left by 24 could reach its sign bit. There is no bounds check: at + 3
// must lie inside the buffer.
std::uint32_t read32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
// Overwrites four bytes in place, so the archive keeps its length and the other offsets stay
// right.
void write32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// What the directory alone tells: entries whose records overlap, or whose declared sizes are far beyond what
// their compressed bytes can hold, are refused before any of them is inflated.
TEST(Unzip, OverlapsAndRatiosAreRefusedFromTheDirectory) {
    // A second entry whose local record lies inside the first entry's data.
    const Bytes inner = write_zip({{stored("b", "hello")}});
    // The whole local record of b: 30 bytes of header, 1 of name and 5 of data, 36 in all.
    const Bytes inner_record(inner.begin(), inner.begin() + 30 + 1 + 5);
    Bytes nested = write_zip({{ZipEntry("a", inner_record), stored("b", "hello")}});
    // The end record holds the directory's offset 16 bytes in, after the signature, four 16-bit
    // counts and the directory's size.
    const std::size_t directory = read32(nested, nested.size() - 22 + 16);
    // Skips a's central header (46 + 1) to reach the offset field, 42 bytes into b's. The offset
    // goes from 67, b's own record, to 31, the copy inside a, where a valid local header stands,
    // so only the overlap is wrong.
    write32(nested, directory + 46 + 1 + 42, 30 + 1);  // b's record: where a's data starts

    // An entry whose data runs on into the directory.
    Bytes into_directory = write_zip({{stored("a", "abc")}});
    const std::size_t central = into_directory.size() - 22 - 47;
    // The data starts at 31, so 13 bytes end at 44: past the directory's start at 34, yet well
    // inside the 103-byte archive. Both sizes change together so that they still agree.
    write32(into_directory, central + 20, 13);
    write32(into_directory, central + 24, 13);

    ZipEntry shared_ref{"c", {}};
    // Gives c a central header with its own name but no local record: write_zip reuses the offset
    // of entry 0. The index must be that of an earlier entry, because offsets are filled in as the
    // loop goes.
    shared_ref.shares = 0;
    const Bytes sharing = write_zip({{stored("a", "abc"), stored("b", "xyz"), shared_ref}});

    // 4 MiB of zeros deflate to about 4 KiB.
    ZipEntry zeros{"z", {}};
    zeros.deflate = true;
    zeros.packed = deflate_zeros(4);
    // data is empty here, so without this the writer would record a size of 0.
    zeros.declared_size = 4u << 20;
    const std::size_t packed = zeros.packed->size();
    const Bytes one_zeros = write_zip({{zeros}});
    const Bytes four_zeros = write_zip({{zeros, zeros, zeros, zeros}});

    const std::uint64_t declared = 4u << 20;
    // The division rounds down, so strict allows slightly less than the declared size and loose
    // slightly more. If packed were 4100, the quotient would be 1023: 1023 * 4100 = 4194300 falls
    // short of 4194304, while 1024 * 4100 covers it. This relies on packed not dividing the size
    // evenly. A floor of 0 keeps the exemption for small entries out of play.
    const unzip::Limits strict{.max_total = 1u << 30, .max_ratio = declared / packed, .ratio_floor = 0};
    const unzip::Limits loose{.max_total = 1u << 30, .max_ratio = declared / packed + 1, .ratio_floor = 0};
    struct Case {
        const char* what;
        Bytes archive;
        unzip::Limits limits;
        std::string error;  // empty: read
    };
    // Limits given as {} are the reader's defaults. In the four_zeros case each entry declares
    // 4194304 bytes, exactly the floor, and passes alone; the sum of 16777216 is past the floor
    // and is then measured against the size of the whole archive.
    const std::vector<Case> cases = {
        {"a record inside another's data", nested, {}, "the entries a and b share data in the archive"},
        {"data into the directory", into_directory, {}, "the entry a reaches into the archive's directory"},
        {"an entry listed twice", sharing, {}, "the entries a and c share data in the archive"},
        {"a stored entry declaring more than it holds", [] {
             ZipEntry e = stored("c", "abc");
             e.declared_size = 1u << 20;
             return write_zip({{e}});
         }(), {}, "c: size does not match the archive"},
        {"a ratio just past the limit", one_zeros, strict,
         "z declares 4194304 bytes from " + std::to_string(packed) + ": more than " +
             std::to_string(strict.max_ratio) + " times its compressed size"},
        {"a ratio within the limit", one_zeros, loose, ""},
        {"any ratio up to the floor", one_zeros, {.max_ratio = 2, .ratio_floor = declared}, ""},
        {"each entry up to the floor, all together past it", four_zeros,
         {.max_ratio = 2, .ratio_floor = declared},
         "the archive declares 16777216 bytes from " + std::to_string(four_zeros.size()) +
             ": more than 2 times its size"},
        {"the default limits take a MiB of silence", write_zip({{deflated("s", std::string(1 << 20, '\0'))}}), {}, ""},
        {"the default limits refuse 64 MiB of zeros", [] {
             ZipEntry e{"big", {}};
             e.deflate = true;
             e.packed = deflate_zeros(64);
             e.declared_size = 64u << 20;
             return write_zip({{e}});
         }(), {}, "big declares 67108864 bytes from "},
    };
    for (const Case& c : cases) {
        auto list = unzip::directory(c.archive, c.limits);
        if (c.error.empty()) {
            EXPECT_TRUE(list) << c.what << ": " << list.error();
        } else {
            ASSERT_FALSE(list) << c.what;
            // Compares only the start, because the last case leaves out the packed size, which
            // depends on how zlib compresses.
            EXPECT_EQ(list.error().substr(0, c.error.size()), c.error) << c.what;
        }
    }
}

// An entry that inflates to more than it declares is cut off at its declared size: the sink never sees more.
TEST(Unzip, InflatingStopsOncePastTheDeclaredSize) {
    ZipEntry claim{"claim.wav", {}};
    // The stream holds 64 MiB but declares 1000 bytes. The headers show nothing excessive in that,
    // so directory() accepts the entry and the lie comes out only while inflating.
    claim.deflate = true;
    claim.packed = deflate_zeros(64);
    claim.declared_size = 1000;
    const Bytes archive = write_zip({{claim}});  // the entries point into it
    auto items = unzip::directory(archive);
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 1u);
    std::uint64_t seen = 0;
    // Counts what is handed over instead of keeping it. The bound below is "at most 1000", which
    // leaves open how much of the allowed part arrives before the error.
    auto done = unzip::extract((*items)[0], [&](std::span<const std::uint8_t> piece) -> core::Status {
        seen += piece.size();
        return core::Ok{};
    });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "claim.wav: size does not match the archive");
    EXPECT_LE(seen, 1000u);
}

// ru_maxrss is in KiB on Linux and is a high-water mark that never falls. The difference between
// two calls therefore shows only growth beyond the earlier peak, not memory that was used and
// released below it.
long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A few megabytes that inflate to 4 GiB, declared as small, and a small entry declared as gigabytes: both are
// refused without the memory they ask for.
TEST(Unzip, ZipBombsAreRefusedWithBoundedMemory) {
    ZipEntry small_claim{"bomb.wav", {}};
    small_claim.deflate = true;
    small_claim.packed = deflate_zeros(4096);
    small_claim.declared_size = 1000;

    ZipEntry huge_claim{"huge.wav", {}};
    huge_claim.deflate = true;
    huge_claim.packed = deflate_zeros(1);
    // Declares 4294967280 bytes, just under the 64-bit mark 0xffffffff, so it is read as an
    // ordinary size and runs into the 2 GiB total.
    huge_claim.declared_size = 0xfffffff0u;

    ZipEntry sum_of_claims = huge_claim;
    // An honest size: 24 MiB declared and 24 MiB in the stream. Two of them make 48 MiB against
    // the 32 MiB limit set below.
    sum_of_claims.declared_size = 24u << 20;
    sum_of_claims.packed = deflate_zeros(24);

    const Bytes first = write_zip({{small_claim}});
    const Bytes second = write_zip({{huge_claim}});
    const Bytes third = write_zip({{sum_of_claims, sum_of_claims}});
    // Taken after the archives are built, so that the memory for making them is already part of
    // the baseline.
    const long before = peak_rss_kib();

    auto a = unzip::entries(first);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "bomb.wav: size does not match the archive");
    auto b = unzip::entries(second);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), "the archive unpacks to more than 2147483648 bytes");
    // Each entry alone fits; the two together pass the limit before the second is inflated.
    auto c = unzip::entries(third, {.max_total = 32u << 20});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "the archive unpacks to more than 33554432 bytes");

    const long grown_mib = (peak_rss_kib() - before) / 1024;
    RecordProperty("peak_growth_mib", int(grown_mib));
    // One 24 MiB entry is really inflated (and dropped); the bombs' gigabytes never are.
    EXPECT_LT(grown_mib, 160);
}

TEST(Unzip, SmallLimitStopsAnHonestArchive) {
    const Bytes archive = write_zip({{deflated("a", std::string(5000, 'a')), deflated("b", std::string(5000, 'b'))}});
    // The limit is inclusive: 5000 + 5000 bytes fit in 10000, and 9999 is one too few.
    EXPECT_TRUE(unzip::entries(archive, {.max_total = 10000}));
    auto refused = unzip::entries(archive, {.max_total = 9999});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the archive unpacks to more than 9999 bytes");
}

TEST(SafePath, Table) {
    struct Case {
        const char* name;
        const char* path;  // nullptr: refused
    };
    // Empty and "." segments are dropped, and a name with nothing left is refused. A ".." segment
    // is refused wherever it stands, even in "a/../b", which would stay inside the folder. Only a
    // segment of exactly two dots counts, so "..." and "..a" are plain names. A leading slash is
    // refused, not stripped.
    const Case cases[] = {
        {"kit.json", "kit.json"},
        {"./a//b/", "a/b"},
        {"/a", nullptr},
        {"//a", nullptr},
        {"", nullptr},
        {".", nullptr},
        {"./.", nullptr},
        {"..", nullptr},
        {"../a", nullptr},
        {"a/../b", nullptr},
        {"a/..", nullptr},
        {"...", "..."},
        {"..a", "..a"},
        {"a/...b/c", "a/...b/c"},
        {"C:/Windows/x", "C:/Windows/x"},  // a drive only on systems that have drives: here a plain folder name
        {"a\\..\\b", "a\\..\\b"},          // the reader has turned separators into "/"; here it is one name
    };
    for (const Case& c : cases) {
        const auto got = unzip::safe_path(c.name);
        if (c.path == nullptr) {
            EXPECT_FALSE(got) << c.name;
        } else {
            ASSERT_TRUE(got) << c.name;
            // Compares the raw string: comparing paths goes element by element and would treat
            // "a//b" and "a/b" as equal.
            EXPECT_EQ(got->native(), c.path) << c.name;
            EXPECT_TRUE(got->is_relative()) << c.name;
        }
    }
}

}  // namespace
