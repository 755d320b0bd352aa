/*
 * Pins how file URIs turn into filesystem paths and back, how a URI is reduced to a path below a
 * workspace root, and which files may be read. The URI tests are tables: each row goes through one
 * conversion, and the resulting string, the refusal or the error text is compared. The read tests
 * put real files, links and a pipe into a temporary directory. Error messages are mostly compared
 * in full, so a change of wording fails here too.
 */
#include "lsp/documents/document_paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "lsp/documents/file_uri.hpp"
#include "lsp_test_support.hpp"

namespace vantrel::lsp {
namespace {

TEST(FileUri, ReadsLocalFileUris) {
  struct Case {
    std::string uri;
    // An empty optional means the URI is refused; no reason is reported at this level.
    std::optional<std::string> path;
  };
  // The query and fragment are cut off and the rest is percent-decoded, so
  // "/tmp/with%20space/%C3%A9.rs?query#fragment" gives "/tmp/with space/é.rs". An encoded slash
  // becomes a real separator, while an encoded NUL refuses the whole URI. The only hosts accepted
  // are an empty one and the exact lowercase "localhost".
  for (const Case& c : std::vector<Case>{
           {"file:///home/dev/proj/src/lib.rs", "/home/dev/proj/src/lib.rs"},
           {"file://localhost/tmp/a.rs", "/tmp/a.rs"},
           {"FILE:/tmp/a.rs", "/tmp/a.rs"},
           {"file:///tmp/with%20space/%C3%A9.rs?query#fragment", "/tmp/with space/é.rs"},
           {"file:///tmp/100%", "/tmp/100%"},
           {"file:///tmp/a%2Fb", "/tmp/a/b"},
           {"file://server/share/a.rs", std::nullopt},
           {"file:relative/a.rs", std::nullopt},
           {"file:///tmp/a%00b", std::nullopt},
           {"untitled:Untitled-1", std::nullopt},
           {"https://example.com/a.rs", std::nullopt},
           // Read as written: raw spaces, brackets and bytes, a stray "%", a second "#".
           {"file:///tmp/a b[1]{x}.rs", "/tmp/a b[1]{x}.rs"},
           {"file:///tmp/caf\xC3\xA9/%zz%4", "/tmp/caf\xC3\xA9/%zz%4"},
           {"file:///tmp/a#b#c", "/tmp/a"},
           {"file:////srv/x", "//srv/x"},
           {"file:/tmp/a:b@c", "/tmp/a:b@c"},
           {"file://LOCALHOST/tmp/a", std::nullopt},
           {"file://lo%63alhost/tmp/a", std::nullopt},
           {"file://user@localhost/tmp/a", std::nullopt},
           {"file://localhost:80/tmp/a", std::nullopt},
           {"file://[::1]/tmp/a", std::nullopt},
           {"file://localhost", std::nullopt},
           {"file://localhost?x/a", std::nullopt},
           {"file:", std::nullopt},
       }) {
    auto path = file_uri_to_path(c.uri);
    // Compared as text because filesystem path equality ignores repeated separators, which would
    // hide a change in the slashes.
    EXPECT_EQ(path ? std::optional<std::string>(path->string()) : std::nullopt, c.path) << c.uri;
  }
}

TEST(FileUri, WritesPathsThatReadBackTheSame) {
  // A "#" in a file name must be written as %23, since the reader ends the path at the first bare
  // "#". The "é" is escaped byte by byte, as %C3%A9.
  EXPECT_EQ(path_to_file_uri("/tmp/with space/é#1.rs"), "file:///tmp/with%20space/%C3%A9%231.rs");
  EXPECT_EQ(path_to_file_uri("relative.rs"), std::nullopt);
  // These paths hold characters that mean something in a URI: a bare "?" would cut "/a
  // b/%c/d?e.rs" short on the way back. All are absolute, so the result can be dereferenced
  // unchecked; a relative path gives no URI.
  for (std::string path : {"/a/b.rs", "/a b/%c/d?e.rs", "/x/é/ü.ts"}) {
    EXPECT_EQ(file_uri_to_path(*path_to_file_uri(path))->string(), path);
  }
}

TEST(UriToPath, GivesThePathBelowTheRootOrRefusesIt) {
  struct Case {
    std::string root;
    std::string uri;
    std::string expected;  // the stored path, or the error message
  };
  // The root is matched by whole components, so "/wsx" is not below "/ws". A ".." is refused even
  // where it would stay inside, as in "/ws/src/../lib.rs", whereas "." is dropped. Decoding comes
  // before the check: "%2E%2E" shows up as ".." in the message. The byte FF, which is not UTF-8,
  // comes out as the replacement character EF BF BD.
  for (const Case& c : std::vector<Case>{
           {"/ws", "file:///ws/src/lib.rs", "src/lib.rs"},
           {"/ws/", "file:///ws/src/./lib.rs", "src/lib.rs"},
           {"/ws", "file:///ws", ""},
           {"/ws", "file:///ws/", ""},
           {"/ws", "file:///ws/%FF.rs", "\xEF\xBF\xBD.rs"},
           {"/ws", "file:///wsx/lib.rs", "Path outside workspace root: /wsx/lib.rs"},
           {"/ws", "file:///other/lib.rs", "Path outside workspace root: /other/lib.rs"},
           {"/ws", "file:///ws/src/../lib.rs", "Path outside workspace root: /ws/src/../lib.rs"},
           {"/ws", "file:///ws/../etc/passwd", "Path outside workspace root: /ws/../etc/passwd"},
           {"/ws", "file:///ws/%2E%2E/etc/passwd", "Path outside workspace root: /ws/../etc/passwd"},
           {".", "file:///ws/lib.rs", "Path outside workspace root: /ws/lib.rs"},
           {"/ws", "untitled:1", "Invalid file URI: untitled:1"},
       }) {
    auto path = uri_to_path(c.root, c.uri);
    EXPECT_EQ(path ? path.value() : path.error().message(), c.expected) << c.root << " " << c.uri;
  }
}

TEST(ReadDocument, ReportsWhyAFileCannotBeRead) {
  testing::TempDir dir;
  // The byte FF never occurs in UTF-8, so this file exists and can be opened but is not valid
  // text.
  std::ofstream(dir.path() / "bad.rs", std::ios::binary) << "fn \xFF() {}";
  EXPECT_EQ(read_document(dir.path() / "bad.rs").error().message(),
            "Failed to read file: stream did not contain valid UTF-8");
  EXPECT_EQ(read_document(dir.path() / "missing.rs").error().message(),
            "Failed to read file: No such file or directory");
  EXPECT_EQ(read_document(dir.path()).error().message(),
            "Failed to read file: path " + dir.path().string() + " is not a regular file; refusing to use");
  // The raw read skips the UTF-8 check and returns the same bytes that read_document rejects.
  EXPECT_EQ(read_file_bytes(dir.path() / "bad.rs").value(), "fn \xFF() {}");
}

// Whatever a cloned repository plants where a source file should be is refused before a read
// can block or run on; a link is followed only when the caller allows it.
TEST(ReadDocument, ReadsOnlyRegularFiles) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "real.rs") << "fn real() {}";
  // Opening a pipe for reading normally blocks until a writer appears, and none does here, so a
  // plain open would hang the test.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.rs").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.path() / "real.rs", dir.path() / "link.rs");
  // The link's target never reaches an end of file. The refusal has to judge what the link points
  // to, not the link itself.
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.rs");
  for (const char* refused : {"fifo.rs", "zero.rs"}) {
    auto read = read_file_bytes(dir.path() / refused);
    ASSERT_FALSE(read.ok()) << refused;
    EXPECT_TRUE(read.error().message().starts_with("Failed to read file: ")) << read.error().message();
    EXPECT_TRUE(read.error().message().ends_with("is not a regular file; refusing to use")) << read.error().message();
  }
  // Without the extra argument a final link is followed, provided it leads to a regular file.
  EXPECT_EQ(read_file_bytes(dir.path() / "link.rs").value(), "fn real() {}");
  EXPECT_EQ(read_file_bytes(dir.path() / "link.rs", text::FinalLink::refuse).error().message(),
            "Failed to read file: path " + (dir.path() / "link.rs").string() + " is a symlink; refusing to follow");
  // The stricter mode refuses links only; a regular file reads as before.
  EXPECT_EQ(read_file_bytes(dir.path() / "real.rs", text::FinalLink::refuse).value(), "fn real() {}");
}

}  // namespace
}  // namespace vantrel::lsp
