/*
 * Builds signed release archives in memory and serves them from the fake service in the shape of a
 * release API. A key is generated first, then FakeRelease::of derives the archive name, the
 * checksum file and, given a key, a signature over that checksum file. serve_release finally
 * registers the list, a page for each tag and the downloads, with links that lead back to the same
 * fake service. Failures to make a key, sign or run tar throw std::runtime_error.
 */
#include "support/fake_release_feed.hpp"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "runtime/process.hpp"
#include "support/files.hpp"
#include "support/temp_env.hpp"

namespace vantrel::testing {
namespace {

std::string base64(const unsigned char* bytes, std::size_t size) {
  // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a NUL.
  // A 32-byte key needs 4 * 11 + 1 = 45 bytes here; the resize below drops the NUL and leaves 44.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

EVP_PKEY* pkey(const std::shared_ptr<void>& key) {
  return static_cast<EVP_PKEY*>(key.get());
}

}  // namespace

ReleaseSigningKey ReleaseSigningKey::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key == nullptr) throw std::runtime_error("cannot make an Ed25519 key");
  ReleaseSigningKey result;
  // The shared_ptr<void> carries its own deleter, so copies of the key object share one EVP_PKEY,
  // freed with the last of them.
  result.key_ = std::shared_ptr<void>(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
  return result;
}

std::string ReleaseSigningKey::public_key_base64() const {
  unsigned char raw[32];
  std::size_t size = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(pkey(key_), raw, &size) != 1) throw std::runtime_error("no public key");
  return base64(raw, size);
}

std::string ReleaseSigningKey::sign_base64(std::string_view message) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char signature[64];
  std::size_t size = sizeof signature;
  // Ed25519 does its own hashing, so the digest argument stays null and the message is signed in
  // one call rather than in pieces.
  const bool ok = EVP_DigestSignInit(context, nullptr, nullptr, nullptr, pkey(key_)) == 1 &&
                  EVP_DigestSign(context, signature, &size, reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size()) == 1;
  // Freed before the check, so the throw does not leak the context.
  EVP_MD_CTX_free(context);
  if (!ok) throw std::runtime_error("cannot sign");
  return base64(signature, size) + "\n";
}

// Writes the files to a temporary directory, packs them with the system's tar and returns the
// archive's bytes. With no files the "in" directory is never made, so tar fails and this throws.
std::string make_tar_gz(const std::vector<std::pair<std::string, std::string>>& files) {
  TempDir dir;
  // -C makes tar work from the "in" directory, so entries carry the bare names and not the
  // temporary path.
  std::vector<std::string> args{"-czf", (dir.path() / "out.tar.gz").string(), "-C", (dir.path() / "in").string()};
  for (const auto& [name, content] : files) {
    write_file(dir.path() / "in" / name, content);
    std::filesystem::permissions(dir.path() / "in" / name, std::filesystem::perms(0755));
    args.push_back(name);
  }
  const runtime::ProcessResult tar = runtime::run_process("tar", args);
  if (tar.exit_code != 0) throw std::runtime_error("tar failed: " + tar.stderr_text);
  return read_file(dir.path() / "out.tar.gz");
}

std::string checksum_line(std::string_view content, std::string_view name) {
  unsigned char digest[32];
  unsigned int size = 0;
  EVP_Digest(content.data(), content.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string line;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: the byte 0xa7 becomes "a7", and the 32-byte digest 64 characters.
    line += hex[digest[i] >> 4];
    line += hex[digest[i] & 15];
  }
  return line + "  " + std::string(name) + "\n";
}

FakeRelease FakeRelease::of(std::string version, std::string archive, const ReleaseSigningKey* key) {
  FakeRelease release;
  release.archive_name = "vantrel-" + version + "-x86_64-unknown-linux-gnu.tar.gz";
  release.version = std::move(version);
  release.checksum_file = checksum_line(archive, release.archive_name);
  // The signature covers the full checksum text, file name and newline included, and so reaches
  // the archive only through its hash.
  if (key) release.signature_file = key->sign_base64(*release.checksum_file);
  release.archive = std::move(archive);
  return release;
}

// Entries keep the order given, and drafts and prereleases are listed with their flags rather than
// left out. Assets appear only in the reply for a single tag, so a client has to ask for the tag
// to find the downloads.
void serve_release(FakeService& fake, std::string_view owner, std::string_view repository,
                   const std::vector<FakeRelease>& releases) {
  const std::string base = "/repos/" + std::string(owner) + "/" + std::string(repository) + "/releases";
  nlohmann::json list = nlohmann::json::array();
  for (const FakeRelease& release : releases) {
    const std::string tag = "v" + release.version;
    const std::string page =
        fake.url() + "/" + std::string(owner) + "/" + std::string(repository) + "/releases/tag/" + tag;
    list.push_back(
        {{"tag_name", tag}, {"html_url", page}, {"prerelease", release.prerelease}, {"draft", release.draft}});
    nlohmann::json assets = nlohmann::json::array();
    // Registers the download and records its link together, so an asset that is listed can also be
    // fetched.
    auto add = [&](const std::string& name, const std::string& content) {
      const std::string path = "/downloads/" + tag + "/" + name;
      fake.on("GET", path).reply(200, content).header("Content-Type", "application/octet-stream");
      assets.push_back({{"name", name}, {"browser_download_url", fake.url() + path}});
    };
    add(release.archive_name, release.archive);
    if (release.checksum_file) add(release.archive_name + ".sha256", *release.checksum_file);
    if (release.signature_file) add(release.archive_name + ".sha256.sig", *release.signature_file);
    fake.on("GET", base + "/tags/" + tag).reply_json(200, {{"tag_name", tag}, {"html_url", page}, {"assets", assets}});
  }
  // Registered after the loop, once the list holds all the releases.
  fake.on("GET", base).reply_json(200, list);
}

}  // namespace vantrel::testing
