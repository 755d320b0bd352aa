#pragma once
// A fake release feed for the self-update tests: a release's archive, its checksum file and its
// signature, served by a FakeService under the routes a GitHub-style releases API has.
//
//   ReleaseSigningKey key = ReleaseSigningKey::generate();
//   FakeRelease release = FakeRelease::of("0.3.0", make_tar_gz({{"vantrel", "#!/bin/sh\necho new\n"}}), &key);
//   release.checksum_file = "…";                  // tamper with any part before serving
//   serve_release(fake, "acme", "tool", {release});
//   // GET /repos/acme/tool/releases                 the list (newest first, as given)
//   // GET /repos/acme/tool/releases/tags/v0.3.0     the release with its assets
//   // GET /downloads/v0.3.0/<asset name>            the archive, ".sha256" and ".sha256.sig"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fake_service.hpp"

namespace vantrel::testing {

// An Ed25519 key pair made for one test.
class ReleaseSigningKey {
 public:
  static ReleaseSigningKey generate();
  std::string public_key_base64() const;                    // the 32 raw key bytes, Base64
  std::string sign_base64(std::string_view message) const;  // the 64 signature bytes, Base64

 private:
  std::shared_ptr<void> key_;
};

// A gzip-compressed tar archive of the files (name, content), each mode 0755, made with `tar`.
std::string make_tar_gz(const std::vector<std::pair<std::string, std::string>>& files);

// "<sha256 hex>  <name>\n", as sha256sum writes it.
std::string checksum_line(std::string_view content, std::string_view name);

struct FakeRelease {
  std::string version;  // without "v"
  bool prerelease = false;
  bool draft = false;
  std::string archive_name;  // "vantrel-{version}-x86_64-unknown-linux-gnu.tar.gz"
  std::string archive;
  std::optional<std::string> checksum_file;   // none: no checksum asset
  std::optional<std::string> signature_file;  // none: no signature asset

  // A release whose checksum file names its archive, signed with `key` when given.
  static FakeRelease of(std::string version, std::string archive, const ReleaseSigningKey* key = nullptr);
};

// The release list in the order given, each release by its tag, and every asset of each.
void serve_release(FakeService& fake, std::string_view owner, std::string_view repository,
                   const std::vector<FakeRelease>& releases);

}  // namespace vantrel::testing
