/*
 * Gives resident memory back to the kernel by dropping unmodified pages of program and library
 * files, which are read from the file again when next touched. The loader is asked for the
 * read-only segments of objects that cannot be unloaded, and the smaps listing tells which
 * mappings hold no private copies; only the overlap of the two is passed to madvise. Pinning has
 * to come before the listing and the release, so that the addresses still mean the same objects. A
 * separate reader reports the resident size of the whole process.
 */
#include "runtime/resident_pages.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>
#include <unordered_set>

#include "errors/app_error.hpp"
#include "output/debug_log.hpp"
#include "runtime/owned_file.hpp"
#include "runtime/unique_fd.hpp"

namespace vantrel::runtime {
namespace {

// A process with tens of thousands of mappings stays well below this.
constexpr std::size_t kListingLimit = std::size_t{64} << 20;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The next white-space separated field of `text`, removed from it.
std::string_view take_field(std::string_view& text) {
  // Leading blanks go first, so "  a b" yields "a" and leaves " b"; at the end of the text the
  // field is empty.
  text = trim(text);
  const std::size_t end = std::min(text.find_first_of(" \t"), text.size());
  const std::string_view field = text.substr(0, end);
  text.remove_prefix(end);
  return field;
}

template <typename Number>
bool read_number(std::string_view text, Number& out, int base = 10) {
  // The whole text must be a number: "12x" fails, although `out` then already holds 12, so callers
  // must not use it after a false.
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return error == std::errc() && end == text.data() + text.size();
}

// "start-end perms offset dev inode [path]".
bool parse_header(std::string_view line, MappingUse& mapping) {
  // Figure lines are tried here first and fail at once, since "Rss:" has no dash. A false can
  // leave `mapping` partly filled, which is why parse_smaps hands in a fresh one for each line.
  std::string_view rest = line;
  const std::string_view range = take_field(rest);
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos || !read_number(range.substr(0, dash), mapping.range.begin, 16) ||
      !read_number(range.substr(dash + 1), mapping.range.end, 16) || mapping.range.end < mapping.range.begin) {
    return false;
  }
  mapping.permissions = std::string(take_field(rest));
  // releasable_ranges reads the permissions by position, as in "r-xp".
  if (mapping.permissions.size() != 4) return false;
  const std::string_view offset = take_field(rest);
  const std::string_view device = take_field(rest);
  std::uint64_t ignored = 0;
  if (!read_number(offset, ignored, 16) || device.find(':') == std::string_view::npos) return false;
  if (!read_number(take_field(rest), mapping.inode)) return false;
  // The rest of the line is taken whole because a path may hold spaces; it is empty for a mapping
  // without a name.
  mapping.path = std::string(trim(rest));
  return true;
}

// Which figures of the current mapping were read, so that a missing line is not taken for a value
// of 0.
struct Figures {
  bool rss = false;
  bool anonymous = false;
  bool swap = false;
};

// "Name:   value [kB]"; false when the line is not of that form.
bool parse_figure(std::string_view line, MappingUse& mapping, Figures& seen) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view name = line.substr(0, colon);
  if (name.find_first_of(" \t") != std::string_view::npos) return false;
  std::string_view value = trim(line.substr(colon + 1));
  std::size_t* target = nullptr;
  bool* flag = nullptr;
  if (name == "Rss") {
    target = &mapping.rss_kb;
    flag = &seen.rss;
  } else if (name == "Anonymous") {
    target = &mapping.anonymous_kb;
    flag = &seen.anonymous;
  } else if (name == "Swap") {
    target = &mapping.swap_kb;
    flag = &seen.swap;
  } else {
    // Other names are accepted with their value unchecked, because lines such as "VmFlags: rd ex"
    // carry no kB amount. The match is on the full name, so "SwapPss" does not overwrite the
    // "Swap" figure.
    return true;
  }
  if (value.size() < 3 || value.substr(value.size() - 2) != "kB") return false;
  value = trim(value.substr(0, value.size() - 2));
  if (!read_number(value, *target)) return false;
  *flag = true;
  return true;
}

// Asked once and kept. The rounding masks built from it rely on a power of two, which the fallback
// of 4096 also is.
std::uintptr_t page_size() {
  static const std::uintptr_t size = [] {
    const long value = ::sysconf(_SC_PAGESIZE);
    return value > 0 ? static_cast<std::uintptr_t>(value) : std::uintptr_t{4096};
  }();
  return size;
}

struct LoadedObject {
  std::string name;
  std::uintptr_t base = 0;
};

int list_object(dl_phdr_info* info, std::size_t, void* data) {
  auto& objects = *static_cast<std::vector<LoadedObject>*>(data);
  // The name is copied, so the list does not depend on the loader's memory once the walk is over.
  objects.push_back({info->dlpi_name != nullptr ? info->dlpi_name : "", static_cast<std::uintptr_t>(info->dlpi_addr)});
  // A value other than 0 would end the walk over the loaded objects.
  return 0;
}

struct SegmentSearch {
  const std::unordered_set<std::uintptr_t>* pinned = nullptr;
  std::vector<AddressRange> segments;
};

int list_segments(dl_phdr_info* info, std::size_t, void* data) {
  auto& search = *static_cast<SegmentSearch*>(data);
  const auto base = static_cast<std::uintptr_t>(info->dlpi_addr);
  if (search.pinned->count(base) == 0) return 0;
  const std::uintptr_t page = page_size();
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    // Data that the loader relocates and then write-protects still has PF_W in its header, so it
    // stays out here even where smaps shows it as read-only.
    if (header.p_type != PT_LOAD || (header.p_flags & PF_W) != 0 || header.p_memsz == 0) continue;
    const std::uintptr_t begin = base + header.p_vaddr;
    const std::uintptr_t end = begin + header.p_memsz;
    // Rounded outwards to whole pages: with 4096-byte pages, 0x1234 to 0x1334 becomes 0x1000 to
    // 0x2000.
    search.segments.push_back({begin & ~(page - 1), (end + page - 1) & ~(page - 1)});
  }
  return 0;
}

// The load address of the object a dlopen handle names.
bool handle_base(void* handle, std::uintptr_t& base) {
  link_map* map = nullptr;
  // A null handle, as from a dlopen that found nothing loaded, gives false and leaves `base` as it
  // was.
  if (handle == nullptr || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return false;
  // This is the same load offset that dl_iterate_phdr reports as dlpi_addr, so the two can be
  // compared.
  base = static_cast<std::uintptr_t>(map->l_addr);
  return true;
}

// The listing of `path`; a file that cannot be opened or read is an Io error.
Result<std::string> read_listing(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.open()) {
    // errno is captured before anything else runs that could change it.
    const std::error_code code(errno, std::system_category());
    return AppError::io(code, fmt::format("cannot read {}: {}", path.string(), code.message()));
  }
  Result<std::string> content = read_open_file(fd.get(), kListingLimit);
  if (!content) return AppError::io(fmt::format("cannot read {}: {}", path.string(), content.error().message()));
  return content;
}

}  // namespace

std::vector<MappingUse> parse_smaps(std::string_view text) {
  std::vector<MappingUse> mappings;
  Figures seen;
  // Settles the last mapping once its lines are over. It has to run before the next header is
  // pushed, because it writes to the back of the list.
  auto close_last = [&] {
    if (!mappings.empty()) mappings.back().complete = seen.rss && seen.anonymous && seen.swap;
    seen = {};
  };
  while (!text.empty()) {
    const std::size_t newline = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, newline);
    // The last line may lack a newline; the bound keeps the removal within the text.
    text.remove_prefix(std::min(newline + 1, text.size()));
    if (trim(line).empty()) continue;
    MappingUse header;
    if (parse_header(line, header)) {
      close_last();
      mappings.push_back(std::move(header));
      continue;
    }
    // An unreadable line ends the parse but keeps the mappings before it. The one it belongs to is
    // complete only if its three figures had already been seen, so a listing cut short does not
    // make its last mapping releasable.
    if (mappings.empty() || !parse_figure(line, mappings.back(), seen)) break;
  }
  close_last();
  return mappings;
}

std::vector<AddressRange> releasable_ranges(const std::vector<MappingUse>& mappings,
                                            const std::vector<AddressRange>& allowed) {
  std::vector<AddressRange> ranges;
  for (const MappingUse& mapping : mappings) {
    const std::string& p = mapping.permissions;
    // MADV_DONTNEED discards private copies of pages, so a mapping qualifies only if it is
    // private, not writable, backed by a file, and known to have no anonymous or swapped pages. An
    // incomplete record is refused, because its zeros may just be missing lines.
    const bool clean_file_pages = p.size() == 4 && p[1] == '-' && p[3] == 'p' && mapping.inode != 0 &&
                                  mapping.complete && mapping.anonymous_kb == 0 && mapping.swap_kb == 0;
    if (!clean_file_pages || mapping.rss_kb == 0) continue;
    for (const AddressRange& segment : allowed) {
      // A mapping of 0x1000-0x5000 and a segment of 0x3000-0x9000 give 0x3000-0x5000; ranges that
      // do not meet give begin >= end and are dropped.
      const std::uintptr_t begin = std::max(mapping.range.begin, segment.begin);
      const std::uintptr_t end = std::min(mapping.range.end, segment.end);
      if (begin < end) ranges.push_back({begin, end});
    }
  }
  std::sort(ranges.begin(), ranges.end(), [](const AddressRange& a, const AddressRange& b) {
    return a.begin < b.begin || (a.begin == b.begin && a.end < b.end);
  });
  // Overlapping allowed ranges would name a page twice.
  std::vector<AddressRange> merged;
  for (const AddressRange& range : ranges) {
    // The sort by begin makes a comparison with the last merged range enough. Ranges that only
    // touch are joined too: 0x1000-0x3000 and 0x3000-0x5000 become one madvise call. The maximum
    // below matters when a range lies inside the previous one.
    if (!merged.empty() && range.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

// Works in two walks: the first lists the loaded objects, then each is pinned by name, and the
// second collects segments only of objects whose base was pinned. An object that could not be
// pinned is left out, since its addresses could later belong to another mapping.
std::vector<AddressRange> pinned_read_only_segments() {
  std::vector<LoadedObject> objects;
  ::dl_iterate_phdr(list_object, &objects);

  // The program itself is never unloaded; a library is pinned with RTLD_NODELETE (through
  // RTLD_NOLOAD, which loads nothing new). The handles are kept: pinned objects stay for good.
  std::unordered_set<std::uintptr_t> pinned;
  std::uintptr_t base = 0;
  if (handle_base(::dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD), base)) pinned.insert(base);
  for (const LoadedObject& object : objects) {
    // An empty name cannot be looked up as a library; the program itself was already added above.
    if (object.name.empty()) continue;
    void* handle = ::dlopen(object.name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    // Another object of the same name (a second namespace) is not the one listed.
    if (handle_base(handle, base) && base == object.base) pinned.insert(base);
  }

  SegmentSearch search{&pinned, {}};
  ::dl_iterate_phdr(list_segments, &search);
  return std::move(search.segments);
}

Result<ReleaseReport> release_clean_file_pages_within(const std::vector<AddressRange>& allowed,
                                                      const std::filesystem::path& smaps) {
  Result<std::string> listing = read_listing(smaps);
  if (!listing) return listing.error();
  const std::vector<MappingUse> mappings = parse_smaps(listing.value());
  // Reported as an error, so that an unparsable listing is not mistaken for a run that found
  // nothing to release.
  if (mappings.empty()) return AppError::other("no mappings in " + smaps.string());

  ReleaseReport report;
  const std::uintptr_t page = page_size();
  for (const AddressRange& range : releasable_ranges(mappings, allowed)) {
    // madvise needs a start on a page boundary, and `allowed` comes from the caller and may not be
    // aligned.
    const std::uintptr_t begin = range.begin & ~(page - 1);
    const std::uintptr_t end = (range.end + page - 1) & ~(page - 1);
    if (begin >= end) continue;
    // A refused range is left out of the report and the others are still tried, so a successful
    // result may name 0 ranges.
    if (::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) != 0) continue;
    ++report.ranges;
    // A merged range can span several mappings, and each adds its own share. Releasing 0x4000
    // bytes of a 0x8000-byte mapping with 16 kB resident counts 8 kB, an estimate that takes
    // resident pages as evenly spread.
    for (const MappingUse& mapping : mappings) {
      if (mapping.range.begin < end && begin < mapping.range.end) {
        const std::uintptr_t bytes = std::min(end, mapping.range.end) - std::max(begin, mapping.range.begin);
        const std::uintptr_t size = mapping.range.end - mapping.range.begin;
        // The mapping's resident figure, in proportion to the part released.
        report.resident_kb += static_cast<std::size_t>(static_cast<long double>(mapping.rss_kb) * bytes / size);
      }
    }
  }
  return report;
}

// Limits the release to pinned segments and logs either outcome; the result is passed on
// unchanged, so the caller still sees a failure.
Result<ReleaseReport> release_clean_file_pages() {
  Result<ReleaseReport> released = release_clean_file_pages_within(pinned_read_only_segments());
  if (released) {
    output::debug_log("MEMORY", "released {} ranges of clean file pages (about {} kB resident)",
                      released.value().ranges, released.value().resident_kb);
  } else {
    output::debug_log("MEMORY", "clean file pages kept: {}", released.error().message());
  }
  return released;
}

std::size_t resident_bytes() {
  // Every failure returns this largest value instead of 0, so callers must test for it before
  // calculating with the result.
  constexpr std::size_t unknown = std::numeric_limits<std::size_t>::max();
  int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unknown;
  char text[128];
  // One byte is held back for the terminator that sscanf needs.
  ssize_t length = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (length <= 0) return unknown;
  text[length] = '\0';
  // "size resident shared ...", in pages.
  unsigned long long size = 0;
  unsigned long long resident = 0;
  if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return unknown;
  long page = ::sysconf(_SC_PAGESIZE);
  // The second field counts pages: 1200 with 4096-byte pages gives 4915200 bytes.
  return page > 0 ? static_cast<std::size_t>(resident) * static_cast<std::size_t>(page) : unknown;
}

}  // namespace vantrel::runtime
