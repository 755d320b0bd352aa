#!/usr/bin/env bash
# Code index benchmark on a corpus nobody here wrote: the npm packages of the TypeScript
# compiler, RxJS and Lodash (TypeScript and JavaScript), Debian's Ruby standard library and
# Rust crate sources from Debian's librust-*-dev packages. Installs what is missing (for the
# benchmark only; the tests never need any of it), then runs index_bench on it.
set -euo pipefail
build="${BUILD_DIR:?}"
work="$build/index-bench"
corpus="$work/corpus"
mkdir -p "$corpus"

npm_packages=(typescript@5.6.3 rxjs@7.8.1 lodash@4.17.21)
ruby_package=libruby3.1
ruby_stdlib=/usr/lib/ruby/3.1.0
rust_packages=(librust-syn-dev librust-serde-dev librust-regex-dev librust-tokio-dev librust-clap-dev)
rust_registry=/usr/share/cargo/registry

missing=()
for p in "$ruby_package" "${rust_packages[@]}" universal-ctags; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "index bench: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

roots=()
for package in "${npm_packages[@]}"; do
  folder="$corpus/${package/@/-}"
  if [[ ! -d "$folder" ]]; then
    echo "index bench: fetching $package from the npm registry"
    tarball="$(cd "$corpus" && npm pack --silent "$package")"
    mkdir -p "$folder"
    tar -xzf "$corpus/$tarball" -C "$folder" --strip-components=1
    rm -f "$corpus/$tarball"
  fi
  roots+=("$folder")
done

"${BENCH_EXE:-$build/bench/index_bench}" "$work" "${roots[@]}" "$ruby_stdlib" "$rust_registry"
