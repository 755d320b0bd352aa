# The benchmark corpus, shared by the code-index and language-server benchmarks: source files
# nobody here wrote, gathered into one workspace the way a repository would hold them. The npm
# packages of the TypeScript compiler, RxJS, Lodash and Node's type declarations (TypeScript and
# JavaScript), Debian's Ruby standard library and its packaged Rails gems (Ruby), and Rust crate
# sources from Debian's librust-*-dev packages: about 7,000 files. Installs what is missing (for
# the benchmarks only; the tests never need any of it).
#
#   source bench/corpus.bash
#   prepare_corpus "$BUILD_DIR"     # sets CORPUS_WORK (scratch) and CORPUS_WORKSPACE

npm_packages=(typescript@5.6.3 rxjs@7.8.1 lodash@4.17.21 @types/node@20.14.10)
ruby_packages=(libruby3.1 ruby-activesupport ruby-activerecord ruby-actionpack)
ruby_stdlib=/usr/lib/ruby/3.1.0
ruby_gems=/usr/share/rubygems-integration/all/gems
rust_packages=(librust-syn-dev librust-serde-dev librust-regex-dev librust-tokio-dev librust-clap-dev)
rust_registry=/usr/share/cargo/registry

install_missing_packages() {
  local missing=() p
  for p in "${ruby_packages[@]}" "${rust_packages[@]}" universal-ctags; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "corpus: installing ${missing[*]}"
  local sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

prepare_corpus() {
  CORPUS_WORK="$1/index-bench"
  CORPUS_WORKSPACE="$CORPUS_WORK/workspace"
  mkdir -p "$CORPUS_WORKSPACE"
  install_missing_packages
  local package folder tarball
  for package in "${npm_packages[@]}"; do
    folder="${package#@}"
    folder="$CORPUS_WORKSPACE/${folder//[@\/]/-}"
    [[ -d "$folder" ]] && continue
    echo "corpus: fetching $package from the npm registry"
    tarball="$(cd "$CORPUS_WORK" && npm pack --silent "$package")"
    mkdir -p "$folder.part"
    tar -xzf "$CORPUS_WORK/$tarball" -C "$folder.part" --strip-components=1
    rm -f "$CORPUS_WORK/$tarball"
    mv "$folder.part" "$folder"
  done
  # Copies, not links: a scan does not follow symbolic links.
  if [[ ! -d "$CORPUS_WORKSPACE/ruby-stdlib" ]]; then
    cp -a "$ruby_stdlib" "$CORPUS_WORKSPACE/ruby-stdlib.part" && mv "$CORPUS_WORKSPACE/ruby-stdlib.part" "$CORPUS_WORKSPACE/ruby-stdlib"
  fi
  if [[ ! -d "$CORPUS_WORKSPACE/ruby-gems" ]]; then
    cp -aL "$ruby_gems" "$CORPUS_WORKSPACE/ruby-gems.part" && mv "$CORPUS_WORKSPACE/ruby-gems.part" "$CORPUS_WORKSPACE/ruby-gems"
  fi
  if [[ ! -d "$CORPUS_WORKSPACE/rust-crates" ]]; then
    cp -a "$rust_registry" "$CORPUS_WORKSPACE/rust-crates.part" && mv "$CORPUS_WORKSPACE/rust-crates.part" "$CORPUS_WORKSPACE/rust-crates"
  fi
}
