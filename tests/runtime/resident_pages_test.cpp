/*
 * Tests how a listing in the form of /proc/self/smaps is parsed, how ranges to give back are
 * chosen from it, and that giving them back loses no data. The first tests feed written-out
 * listings through parse_smaps and releasable_ranges and touch no real mapping. The MappedFile
 * tests map a temporary file and compare this process's own figures before and after a release.
 * The last tests release pages of the running process around a fixed piece of work, and follow its
 * resident size. Reading a page makes it resident again, so figures must be taken before contents
 * are compared.
 */
#include "runtime/resident_pages.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace vantrel::runtime {
namespace {

namespace fs = std::filesystem;
using vantrel::testing::TempDir;
using vantrel::testing::write_file;

// Builds one listing entry from its header line. Passing nullopt for `anonymous` leaves that line
// out altogether, which is not the same as a figure of 0: the parser must then mark the mapping
// incomplete.
std::string mapping_text(std::string_view header, std::size_t rss, std::optional<std::size_t> anonymous,
                         std::size_t swap = 0) {
  // Size stays at 100 kB whatever range the header gives, so no expectation here may depend on it;
  // Pss simply repeats Rss.
  std::string text =
      fmt::format("{}\nSize:                100 kB\nRss:            {} kB\nPss:   {} kB\n", header, rss, rss);
  if (anonymous) text += fmt::format("Anonymous:      {} kB\n", *anonymous);
  text += fmt::format("Swap:           {} kB\nVmFlags: rd ex mr mw me\n", swap);
  return text;
}

TEST(ParseSmaps, ReadsHeadersAndTheDecidingFigures) {
  // The first path holds a space and a trailing "(deleted)", so the path has to be taken as the
  // whole rest of the line, not as its next word.
  const std::string text =
      mapping_text("55d0a0000000-55d0a0400000 r-xp 00001000 fd:01 4242   /opt/my app/bin (deleted)", 900, 0) +
      mapping_text("7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0      [stack]", 12, 12, 4);
  const std::vector<MappingUse> mappings = parse_smaps(text);
  ASSERT_EQ(mappings.size(), 2u);
  EXPECT_EQ(mappings[0].range, (AddressRange{0x55d0a0000000, 0x55d0a0400000}));
  EXPECT_EQ(mappings[0].permissions, "r-xp");
  EXPECT_EQ(mappings[0].inode, 4242u);
  EXPECT_EQ(mappings[0].path, "/opt/my app/bin (deleted)");
  EXPECT_EQ(mappings[0].rss_kb, 900u);
  EXPECT_TRUE(mappings[0].complete);
  EXPECT_EQ(mappings[1].path, "[stack]");
  EXPECT_EQ(mappings[1].anonymous_kb, 12u);
  EXPECT_EQ(mappings[1].swap_kb, 4u);
}

// Of the three entries only two come back: the garbage line ends the parse before /lib/c.so. The
// entry ahead of it keeps its figures, and the first is kept too, but marked incomplete for want
// of Anonymous.
TEST(ParseSmaps, StopsAtALineOfNoKnownFormAndMarksAMappingWithoutItsFiguresIncomplete) {
  const std::string text = mapping_text("1000-2000 r-xp 00000000 fd:01 7 /lib/a.so", 4, std::nullopt) +
                           mapping_text("3000-4000 r-xp 00000000 fd:01 8 /lib/b.so", 4, 0) +
                           "garbage without a colon\n" +
                           mapping_text("5000-6000 r-xp 00000000 fd:01 9 /lib/c.so", 4, 0);
  const std::vector<MappingUse> mappings = parse_smaps(text);
  ASSERT_EQ(mappings.size(), 2u);
  EXPECT_FALSE(mappings[0].complete);
  EXPECT_TRUE(mappings[1].complete);
  EXPECT_TRUE(parse_smaps("").empty());
  // A figure with no header before it belongs to no mapping, so nothing is returned.
  EXPECT_TRUE(parse_smaps("Rss: 4 kB\n").empty());
  // A figure that is not a number leaves its mapping incomplete.
  const std::vector<MappingUse> bad =
      parse_smaps("1000-2000 r-xp 00000000 fd:01 7 /lib/a.so\nRss: 4 kB\nAnonymous: x kB\nSwap: 0 kB\n");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_FALSE(bad[0].complete);
}

// Each refused row departs from the accepted ones in a single respect, so a failure names the
// condition that broke. The range 0x10000-0x20000 is 64 kB, which is why 64 means fully resident
// and 60 with 4 in swap means one 4 kB page swapped out.
TEST(ReleasableRanges, OnlyCleanPrivateReadOnlyFilePagesInsideTheAllowedRanges) {
  struct Case {
    const char* what;
    std::string mapping;
    bool released;
  };
  const std::vector<Case> cases = {
      {"clean text", mapping_text("10000-20000 r-xp 00000000 fd:01 7 /lib/a.so", 64, 0), true},
      {"clean read-only data", mapping_text("10000-20000 r--p 00000000 fd:01 7 /lib/a.so", 64, 0), true},
      {"relocated data (anonymous pages)", mapping_text("10000-20000 r--p 00000000 fd:01 7 /lib/a.so", 64, 4), false},
      {"a swapped private page", mapping_text("10000-20000 r--p 00000000 fd:01 7 /lib/a.so", 60, 0, 4), false},
      {"writable", mapping_text("10000-20000 rw-p 00000000 fd:01 7 /lib/a.so", 64, 0), false},
      {"shared", mapping_text("10000-20000 r--s 00000000 fd:01 7 /lib/a.so", 64, 0), false},
      {"no file", mapping_text("10000-20000 r--p 00000000 00:00 0", 64, 0), false},
      {"nothing resident", mapping_text("10000-20000 r-xp 00000000 fd:01 7 /lib/a.so", 0, 0), false},
      {"no Anonymous figure", mapping_text("10000-20000 r-xp 00000000 fd:01 7 /lib/a.so", 64, std::nullopt), false},
      {"outside the allowed ranges", mapping_text("30000-40000 r-xp 00000000 fd:01 7 /lib/a.so", 64, 0), false},
  };
  const std::vector<AddressRange> allowed = {{0x10000, 0x20000}};
  for (const Case& c : cases) {
    const std::vector<AddressRange> ranges = releasable_ranges(parse_smaps(c.mapping), allowed);
    EXPECT_EQ(ranges.size(), c.released ? 1u : 0u) << c.what;
  }
}

// The first mapping is cut to 0x18000-0x22000 and 0x20000-0x24000, which overlap and must come out
// joined as 0x18000-0x24000. The second ends at 0x40000, so the allowed 0x38000-0x50000 is cut
// there. The range 0x0-0x1000 meets no mapping and adds nothing.
TEST(ReleasableRanges, CutsToTheAllowedRangesAndNamesNoPageTwice) {
  const std::vector<MappingUse> mappings =
      parse_smaps(mapping_text("10000-30000 r-xp 00000000 fd:01 7 /lib/a.so", 128, 0) +
                  mapping_text("30000-40000 r--p 00020000 fd:01 7 /lib/a.so", 64, 0));
  const std::vector<AddressRange> ranges =
      releasable_ranges(mappings, {{0x18000, 0x22000}, {0x20000, 0x24000}, {0x38000, 0x50000}, {0x0, 0x1000}});
  EXPECT_EQ(ranges, (std::vector<AddressRange>{{0x18000, 0x24000}, {0x38000, 0x40000}}));
}

// ---- On this process's own memory ----------------------------------------------------------------

// The smaps figures of the mapping that starts at `start` in this process.
std::optional<MappingUse> own_mapping(const void* start) {
  // Read anew on every call, since the callers compare figures from before and after a release.
  const std::string text = testing::read_file("/proc/self/smaps");
  for (const MappingUse& mapping : parse_smaps(text)) {
    if (mapping.range.begin == reinterpret_cast<std::uintptr_t>(start)) return mapping;
  }
  return std::nullopt;
}

// Gives each test a temporary file of kPages pages and private mappings of it. Every mapping made
// through map_touched is recorded in maps_ and unmapped in TearDown, so tests must not unmap them
// themselves.
class MappedFile : public ::testing::Test {
 protected:
  static constexpr std::size_t kPages = 8;

  void SetUp() override {
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    content_.resize(kPages * page_);
    // The pattern differs from page to page, so a page read back from the wrong offset is noticed:
    // with 4096-byte pages the first begins with 'a' and the second with 'v' (28673 % 26 = 21).
    // Only lower-case letters occur, which leaves '#' free to mark a written byte.
    for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    write_file(dir_.path() / "data", content_);
    fd_ = ::open((dir_.path() / "data").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    for (auto [start, size] : maps_) ::munmap(start, size);
    // TearDown runs even when the assertion in SetUp fails, so the descriptor may still be -1
    // here.
    if (fd_ >= 0) ::close(fd_);
  }

  // A private mapping of the whole file with every page read once.
  char* map_touched(int protection) {
    // MAP_PRIVATE lets the mapping be writable although the file was opened read-only: a write
    // goes to a private copy of the page and never to the file.
    void* start = ::mmap(nullptr, content_.size(), protection, MAP_PRIVATE, fd_, 0);
    if (start == MAP_FAILED) return nullptr;
    maps_.emplace(start, content_.size());
    auto* bytes = static_cast<char*>(start);
    // The volatile sink keeps the compiler from dropping the reads. One byte per page is enough to
    // make the whole page resident.
    volatile char sink = 0;
    for (std::size_t i = 0; i < content_.size(); i += page_) sink = static_cast<char>(sink + bytes[i]);
    return bytes;
  }

  // The end is exclusive, one past the last byte, as in the listing's own headers.
  AddressRange range_of(const char* start) const {
    const auto begin = reinterpret_cast<std::uintptr_t>(start);
    return {begin, begin + content_.size()};
  }

  TempDir dir_;
  std::string content_;
  std::size_t page_ = 4096;
  int fd_ = -1;
  std::map<void*, std::size_t> maps_;
};

TEST_F(MappedFile, CleanPagesGoAndReadBackFromTheFileWhileWrittenPrivatePagesStay) {
  char* clean = map_touched(PROT_READ);
  char* written = map_touched(PROT_READ | PROT_WRITE);
  ASSERT_NE(clean, nullptr);
  ASSERT_NE(written, nullptr);
  // A private page written once and then made read-only, as the loader leaves relocated data.
  written[page_ + 3] = '#';
  // This must follow the write, which would fault on a read-only page. Protecting the whole length
  // keeps it one mapping, so own_mapping still finds all its figures under the same start.
  ASSERT_EQ(::mprotect(written, content_.size(), PROT_READ), 0);
  const std::optional<MappingUse> clean_before = own_mapping(clean);
  const std::optional<MappingUse> written_before = own_mapping(written);
  ASSERT_TRUE(clean_before && written_before);
  // Confirms that every page is resident beforehand; otherwise an Rss of 0 afterwards would prove
  // little. Eight pages of 4096 bytes are 32 kB.
  ASSERT_EQ(clean_before->rss_kb * 1024, content_.size());
  ASSERT_GT(written_before->anonymous_kb, 0u);

  // Both mappings are offered, but the single private page disqualifies the whole second one, so
  // the report counts one range and only the first mapping's size.
  Result<ReleaseReport> released = release_clean_file_pages_within({range_of(clean), range_of(written)});
  ASSERT_TRUE(released) << released.error().message();
  EXPECT_EQ(released.value().ranges, 1u);
  EXPECT_EQ(released.value().resident_kb * 1024, content_.size());

  // Taken before the contents are compared below, because that comparison reads every page back in
  // and would raise Rss from 0 again.
  const std::optional<MappingUse> clean_after = own_mapping(clean);
  const std::optional<MappingUse> written_after = own_mapping(written);
  ASSERT_TRUE(clean_after && written_after);
  EXPECT_EQ(clean_after->rss_kb, 0u);
  EXPECT_EQ(written_after->rss_kb, written_before->rss_kb);
  EXPECT_EQ(written_after->anonymous_kb, written_before->anonymous_kb);
  EXPECT_EQ(written[page_ + 3], '#');
  EXPECT_EQ(std::string_view(clean, content_.size()), content_);
  std::string expected = content_;
  expected[page_ + 3] = '#';
  EXPECT_EQ(std::string_view(written, content_.size()), expected);
}

// A missing file, a directory and an empty file must each give an error, not a successful release
// of nothing, and leave the pages resident.
TEST_F(MappedFile, AnUnreadableOrEmptyListingReleasesNothing) {
  char* clean = map_touched(PROT_READ);
  ASSERT_NE(clean, nullptr);
  write_file(dir_.path() / "empty", "");
  for (const fs::path& listing : {dir_.path() / "absent", dir_.path(), dir_.path() / "empty"}) {
    Result<ReleaseReport> released = release_clean_file_pages_within({range_of(clean)}, listing);
    EXPECT_FALSE(released) << listing;
    const std::optional<MappingUse> after = own_mapping(clean);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->rss_kb * 1024, content_.size()) << listing;
  }
}

TEST_F(MappedFile, MappingsOutsideTheProgramsOwnSegmentsAreNeverTouched) {
  char* clean = map_touched(PROT_READ);
  ASSERT_NE(clean, nullptr);
  const AddressRange mine = range_of(clean);
  for (const AddressRange& segment : pinned_read_only_segments()) {
    // Two half-open ranges overlap exactly when each begins before the other ends; ranges that
    // merely touch do not.
    EXPECT_FALSE(segment.begin < mine.end && mine.begin < segment.end);
  }
  // Called without ranges, the release must pass over this mapping, although its pages are of the
  // very kind that the previous tests show being released.
  ASSERT_TRUE(release_clean_file_pages());
  const std::optional<MappingUse> after = own_mapping(clean);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->rss_kb * 1024, content_.size());
}

// ---- The whole process ---------------------------------------------------------------------------

// Work that runs code of the C and C++ libraries, the unwinder, the maths library, libcrypto and
// Boost.URL.
std::string library_work() {
  std::string caught;
  try {
    throw std::runtime_error("thrown");
  } catch (const std::exception& error) {
    caught = error.what();
  }
  std::vector<int> numbers(257);
  // 257 is prime and does not divide 7919, so this yields each number from 0 to 256 once, out of
  // order. After sorting, the front is 0 and the back 256, and the comparator's subtraction cannot
  // overflow.
  for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<int>((i * 7919) % 257);
  std::qsort(numbers.data(), numbers.size(), sizeof(int),
             [](const void* a, const void* b) { return *static_cast<const int*>(a) - *static_cast<const int*>(b); });
  char printed[64];
  std::snprintf(printed, sizeof printed, "%d-%d-%.3f", numbers.front(), numbers.back(), std::strtod("2.5e1", nullptr));
  const std::regex words("(\\w+)@(\\w+)");
  std::smatch match;
  const std::string mail = "ann@example";
  std::regex_search(mail, match, words);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest("abc", 3, digest, &length, EVP_sha256(), nullptr);
  const auto url = boost::urls::parse_uri("http://127.0.0.1:8080/a/b?c=d");
  // A URL that fails to parse prints an empty host and port 0, so it shows up as a different
  // string instead of a crash.
  return fmt::format("{} {} {} {:.6f} {:02x}{:02x}{:02x} {} {}", caught, printed, match.str(2), std::exp(std::sin(1.0)),
                     digest[0], digest[1], digest[length - 1],
                     url ? std::string(url->encoded_host().data(), url->encoded_host().size()) : "",
                     url ? url->port_number() : 0);
}

// The Anonymous figures of every file mapping without write permission (the pages a wrong release
// would lose). Anonymous mappings are left out: the sanitizers' allocators add and change those.
std::map<std::uintptr_t, std::size_t> read_only_anonymous() {
  std::map<std::uintptr_t, std::size_t> figures;
  for (const MappingUse& mapping : parse_smaps(testing::read_file("/proc/self/smaps"))) {
    // Inode 0 marks a mapping without a file. The length is checked first so that index 1, the
    // write flag, is there to read.
    if (mapping.inode != 0 && mapping.permissions.size() == 4 && mapping.permissions[1] == '-') {
      figures[mapping.range.begin] = mapping.anonymous_kb;
    }
  }
  return figures;
}

TEST(ReleaseCleanFilePages, TheProcessRunsOnWithNoWrittenPageLostAndItsTextGivenBack) {
  // Run once before the release, so that the code it uses has been paged in and there is a text to
  // compare with later.
  const std::string before = library_work();
  ASSERT_EQ(before, "thrown 0-256-25.000 example 2.319777 ba78ad 127.0.0.1 8080");
  const std::vector<AddressRange> segments = pinned_read_only_segments();
  ASSERT_FALSE(segments.empty());
  // Keyed by start address, so the later comparison also fails if such a mapping appears or
  // vanishes.
  const std::map<std::uintptr_t, std::size_t> anonymous_before = read_only_anonymous();

  Result<ReleaseReport> released = release_clean_file_pages();
  ASSERT_TRUE(released) << released.error().message();
  // Only more than zero is asked for, as how much is resident depends on the machine and on what
  // has run.
  EXPECT_GT(released.value().ranges, 0u);
  EXPECT_GT(released.value().resident_kb, 0u);

  // Pages with contents of their own (relocated data) are all still there.
  EXPECT_EQ(read_only_anonymous(), anonymous_before);
  // Running the same work again makes the released code come back from its files; a wrongly
  // restored page would change the text or crash.
  EXPECT_EQ(library_work(), before);
  // A second release right after finds little resident, and the process still works.
  ASSERT_TRUE(release_clean_file_pages());
  EXPECT_EQ(library_work(), before);
}

// Uses 32 MiB and allows 4 MiB of slack each way for whatever else the process does, so both the
// rise and the fall must be at least 28 MiB.
TEST(ResidentBytes, FollowsPagesTouchedAndGivenBack) {
  constexpr std::size_t bytes = std::size_t{32} << 20;
  void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  // Taken after mmap but before any write: reserving the addresses makes no page resident, so the
  // rise measured next comes from memset.
  const std::size_t before = resident_bytes();
  ASSERT_NE(before, SIZE_MAX);
  std::memset(mapped, 1, bytes);
  const std::size_t touched = resident_bytes();
  EXPECT_GE(touched, before + bytes - (std::size_t{4} << 20));
  // For a private anonymous mapping this drops the pages at once while the addresses stay mapped,
  // so the fall is seen before munmap.
  ASSERT_EQ(madvise(mapped, bytes, MADV_DONTNEED), 0);
  EXPECT_LE(resident_bytes(), touched - bytes + (std::size_t{4} << 20));
  munmap(mapped, bytes);
}

}  // namespace
}  // namespace vantrel::runtime
