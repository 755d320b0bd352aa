/*
 * Takes one executable out of a gzip-compressed tar archive held in memory and returns its bytes.
 * libarchive is loaded at run time on first use, so a program without it still starts and only the
 * extraction fails. Entries are read in archive order until a regular file with the wanted name
 * turns up, and its size is limited both by its header and while reading. Nothing is written to
 * disk.
 */
#include "services/update/release_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <memory>
#include <optional>

#include "errors/app_error.hpp"

namespace vantrel::services::update_service {
namespace {

// The soname of the libarchive the program was built against.
constexpr const char* kArchiveSoname = "libarchive.so.13";

// Each signature has to match the library's own, as resolve casts a bare address to it and the
// compiler cannot check the match.
struct ArchiveLibrary {
  archive* (*read_new)() = nullptr;
  int (*support_filter_gzip)(archive*) = nullptr;
  int (*support_format_tar)(archive*) = nullptr;
  int (*open_memory)(archive*, const void*, size_t) = nullptr;
  int (*next_header)(archive*, archive_entry**) = nullptr;
  la_ssize_t (*read_data)(archive*, void*, size_t) = nullptr;
  int (*read_free)(archive*) = nullptr;
  const char* (*error_string)(archive*) = nullptr;
  const char* (*entry_pathname)(archive_entry*) = nullptr;
  __LA_MODE_T (*entry_filetype)(archive_entry*) = nullptr;
  int (*entry_size_is_set)(archive_entry*) = nullptr;
  la_int64_t (*entry_size)(archive_entry*) = nullptr;
};

template <typename Function>
void resolve(void* library, const char* name, Function& target, std::string& missing) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    // Missing names are gathered, not reported one at a time, so a single message can read
    // "archive_read_new, archive_read_data".
    missing += missing.empty() ? name : fmt::format(", {}", name);
    return;
  }
  target = reinterpret_cast<Function>(symbol);
}

struct Loaded {
  ArchiveLibrary functions;
  std::optional<std::string> failure;
};

Loaded load() {
  Loaded loaded;
  // The handle is not closed after a successful load, because the function pointers are valid only
  // while the library stays loaded.
  void* library = dlopen(kArchiveSoname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    loaded.failure = fmt::format("cannot load {}{}", kArchiveSoname, reason ? fmt::format(": {}", reason) : "");
    return loaded;
  }
  ArchiveLibrary& f = loaded.functions;
  std::string missing;
  resolve(library, "archive_read_new", f.read_new, missing);
  resolve(library, "archive_read_support_filter_gzip", f.support_filter_gzip, missing);
  resolve(library, "archive_read_support_format_tar", f.support_format_tar, missing);
  resolve(library, "archive_read_open_memory", f.open_memory, missing);
  resolve(library, "archive_read_next_header", f.next_header, missing);
  resolve(library, "archive_read_data", f.read_data, missing);
  resolve(library, "archive_read_free", f.read_free, missing);
  resolve(library, "archive_error_string", f.error_string, missing);
  resolve(library, "archive_entry_pathname", f.entry_pathname, missing);
  resolve(library, "archive_entry_filetype", f.entry_filetype, missing);
  resolve(library, "archive_entry_size_is_set", f.entry_size_is_set, missing);
  resolve(library, "archive_entry_size", f.entry_size, missing);
  if (!missing.empty()) loaded.failure = fmt::format("{} lacks {}", kArchiveSoname, missing);
  return loaded;
}

const ArchiveLibrary& library() {
  // Loaded once per process, and the outcome is kept: after a failure, later calls throw the same
  // message without trying again. Past the next line, every pointer in the table is set.
  static const Loaded loaded = load();
  if (loaded.failure) throw AppError::other(*loaded.failure);
  return loaded.functions;
}

// "vantrel", "./vantrel" or "dir/vantrel": the binary at the top or one directory down.
bool names_binary(std::string_view path, std::string_view binary_name) {
  if (path.starts_with("./")) path.remove_prefix(2);
  if (path == binary_name) return true;
  // Splits at the first slash only. "pkg/vantrel" leaves "vantrel" and matches; "pkg/bin/vantrel"
  // leaves "bin/vantrel" and does not. "../vantrel" and "/vantrel" are refused for the part before
  // the slash.
  const std::size_t slash = path.find('/');
  return slash != std::string_view::npos && path.substr(slash + 1) == binary_name && path.substr(0, slash) != ".." &&
         !path.substr(0, slash).empty();
}

}  // namespace

std::string extract_executable(std::string_view archive_bytes, std::string_view binary_name, std::size_t max_bytes) {
  const ArchiveLibrary& lib = library();
  // The deleter frees the reader on each way out, including the throws below.
  std::unique_ptr<archive, int (*)(archive*)> reader(lib.read_new(), lib.read_free);
  if (!reader) throw AppError::other("cannot start reading the archive");
  auto failure = [&](std::string_view what) {
    // The text belongs to the reader, so it is copied into the error while the reader is still
    // alive.
    const char* reason = lib.error_string(reader.get());
    return AppError::other(reason ? fmt::format("{}: {}", what, reason) : std::string(what));
  };
  if (lib.support_filter_gzip(reader.get()) != ARCHIVE_OK || lib.support_format_tar(reader.get()) != ARCHIVE_OK) {
    throw failure("cannot read gzip-compressed tar archives");
  }
  if (lib.open_memory(reader.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK) {
    throw failure("the archive cannot be opened");
  }
  archive_entry* entry = nullptr;
  while (true) {
    const int status = lib.next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // A warning still delivers a usable entry, so only the other states end the search.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) throw failure("the archive is damaged");
    const char* path = lib.entry_pathname(entry);
    if (path == nullptr || !names_binary(path, binary_name)) continue;
    // A directory or link with the right name is passed over, and the search goes on to later
    // entries.
    if (lib.entry_filetype(entry) != AE_IFREG) continue;
    // Refuses by the declared size before reading any content. The header may lack a size, so the
    // loop below counts the real bytes too.
    if (lib.entry_size_is_set(entry) && static_cast<std::uint64_t>(lib.entry_size(entry)) > max_bytes) {
      throw AppError::other(fmt::format("{} in the archive is larger than {} bytes", binary_name, max_bytes));
    }
    std::string content;
    char buffer[64 * 1024];
    while (true) {
      const la_ssize_t read = lib.read_data(reader.get(), buffer, sizeof buffer);
      if (read < 0) throw failure("the archive is damaged");
      if (read == 0) break;
      // Tested before the append, so the content never exceeds the limit. With a limit of 100000
      // bytes, a first block of 65536 fits and a second would make 131072, which throws.
      if (content.size() + static_cast<std::size_t>(read) > max_bytes) {
        throw AppError::other(fmt::format("{} in the archive is larger than {} bytes", binary_name, max_bytes));
      }
      content.append(buffer, static_cast<std::size_t>(read));
    }
    // The first match wins; later entries are not looked at.
    return content;
  }
  throw AppError::other(fmt::format("the archive holds no {} executable", binary_name));
}

}  // namespace vantrel::services::update_service
