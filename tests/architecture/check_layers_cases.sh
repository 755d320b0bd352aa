#!/usr/bin/env bash
# The layer check on small trees: it passes a tree that keeps the order and fails one upward
# include, one include between peers and a folder that no layer names.
set -euo pipefail
checker="$(dirname "${BASH_SOURCE[0]}")/check_layers.py"
source "$(dirname "${BASH_SOURCE[0]}")/case_checks.bash"

make_tree() {  # make_tree <dir>: text at the bottom, errors and config as peers, services on top
  mkdir -p "$1/docs" "$1/src/text" "$1/src/errors" "$1/src/config" "$1/src/services/client"
  printf '# Map\n\n```layers\ntext\nerrors config   # peers\nservices/client\n```\n' >"$1/docs/architecture.md"
  printf '#pragma once\n' >"$1/src/text/utf8.hpp"
  printf '#pragma once\n#include "text/utf8.hpp"\n' >"$1/src/errors/app_error.hpp"
  printf '#pragma once\n#include "text/utf8.hpp"\n#include <vector>\n#include "local.hpp"\n' >"$1/src/config/dirs.hpp"
  printf '#include "services/client/api.hpp"\n#include "errors/app_error.hpp"\n#include "config/dirs.hpp"\n' \
    >"$1/src/services/client/api.cpp"
  printf '#pragma once\n' >"$1/src/services/client/api.hpp"
}

make_tree "$work/good"
expect pass "a tree that keeps the order" "$work/good"

make_tree "$work/up"
printf '#pragma once\n#include "services/client/api.hpp"\n' >"$work/up/src/text/utf8.hpp"
expect fail "text including a header of services" "$work/up" 'src/text/utf8.hpp:2: text includes "services/client/api.hpp"'

make_tree "$work/peer"
printf '#pragma once\n#include "config/dirs.hpp"\n' >"$work/peer/src/errors/app_error.hpp"
expect fail "an include between peers" "$work/peer" 'its peer config'

make_tree "$work/stray"
mkdir -p "$work/stray/src/extra" && printf '#pragma once\n' >"$work/stray/src/extra/x.hpp"
expect fail "a folder in no layer" "$work/stray" 'src/extra/x.hpp: its folder is in no layer'

make_tree "$work/links"
printf 'vantrel_library(services/client DEPS vantrel_errors vantrel_config)\n' >"$work/links/src/services/client/CMakeLists.txt"
expect pass "a library that links what it includes" "$work/links"
printf 'vantrel_library(services/client DEPS vantrel_errors vantrel_text\n  fmt::fmt)\n' \
  >"$work/links/src/services/client/CMakeLists.txt"
expect fail "a library that links what it does not include" "$work/links" 'links vantrel_text but includes none'
expect fail "a library that includes what it does not link" "$work/links" 'includes headers of vantrel_config without linking'

make_tree "$work/nested"
printf '# Map\n\n```layers\ntext\nerrors config\nservices\nservices/client\n```\n' >"$work/nested/docs/architecture.md"
printf '#pragma once\n#include "text/utf8.hpp"\n' >"$work/nested/src/services/base.hpp"
printf 'vantrel_library(services FLAT DEPS vantrel_text)\nvantrel_library(services/client DEPS vantrel_errors vantrel_config)\n' \
  >"$work/nested/src/services/CMakeLists.txt"
expect pass "a folder library judged by its own files, not its sub-folders' libraries" "$work/nested"
printf '#include "services/base.hpp"\n' >"$work/nested/src/services/client/use.cpp"
expect fail "a sub-folder library that includes its parent's headers without linking it" "$work/nested" \
  'services/client includes headers of vantrel_services without linking'
mkdir -p "$work/no_map/src/text"
expect fail "a tree without the map of its layers" "$work/no_map" "no such file, so no layer order to check"
