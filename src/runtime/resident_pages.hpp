#pragma once
// Giving back the clean file-backed pages a long-running process touched once at start-up.
//
// A process's resident set counts every page of its program and libraries it has touched, and
// start-up (argument parsing, configuration, service client, launch preparation) touches most of
// the executable's text once. A daemon that then runs a small loop for hours keeps those pages
// mapped although it never runs them again. `release_clean_file_pages` unmaps them from this
// process with madvise(MADV_DONTNEED): they stay in the page cache and fault back in from it on
// their next use, exactly as after the kernel's own reclaim under memory pressure.
//
// Only pages whose contents are the file's are ever dropped. A range is released only when it is
//  - inside a read-only loadable segment of the program or of a library loaded with it, each
//    object pinned first (dlopen with RTLD_NOLOAD | RTLD_NODELETE), so that no range can be
//    unmapped and handed to another mapping while this runs;
//  - and, in /proc/self/smaps, a private file mapping without write permission that holds no
//    anonymous and no swapped page. A private page that was ever written (relocated read-only
//    data, text relocations, a debugger's breakpoint) is anonymous: MADV_DONTNEED would throw its
//    contents away, so a mapping with such a page is left whole.
// Writable mappings, heaps, stacks and shared mappings are never touched.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"

namespace vantrel::runtime {

struct AddressRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;  // one past the last byte

  bool operator==(const AddressRange&) const = default;
};

// One mapping of a smaps listing, with the figures the release decides on (kB).
struct MappingUse {
  AddressRange range;
  std::string permissions;  // "r-xp" …
  std::uint64_t inode = 0;
  std::string path;
  std::size_t rss_kb = 0;
  std::size_t anonymous_kb = 0;
  std::size_t swap_kb = 0;
  bool complete = false;  // its Rss, Anonymous and Swap lines were all read
};

// The mappings of a /proc/PID/smaps text, in order. A line that is neither a mapping header nor
// a "Name: value" figure ends the parse (what was read so far is returned).
std::vector<MappingUse> parse_smaps(std::string_view text);

// The parts of `mappings` that may be released, in address order: mappings that are private,
// not writable, backed by a file (inode not 0), fully described and hold no anonymous or swapped
// page, cut to the `allowed` ranges.
std::vector<AddressRange> releasable_ranges(const std::vector<MappingUse>& mappings,
                                            const std::vector<AddressRange>& allowed);

// The read-only loadable segments (page-aligned) of the program and of every library loaded now
// that could be pinned so that it is never unloaded.
std::vector<AddressRange> pinned_read_only_segments();

struct ReleaseReport {
  std::size_t ranges = 0;       // ranges given back
  std::size_t resident_kb = 0;  // their resident size just before
};

// Gives back the clean pages described above, within `allowed`, as `smaps` lists them. An
// unreadable listing releases nothing and is an Io error.
Result<ReleaseReport> release_clean_file_pages_within(const std::vector<AddressRange>& allowed,
                                                      const std::filesystem::path& smaps = "/proc/self/smaps");

// The same over the program's and its libraries' read-only segments; the outcome (or why
// nothing was released) goes to the debug log under "MEMORY".
Result<ReleaseReport> release_clean_file_pages();

// The bytes of this process resident in memory; the largest value when /proc cannot tell.
std::size_t resident_bytes();

}  // namespace vantrel::runtime
