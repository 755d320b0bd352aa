#pragma once
// Names from outside that become file names. A blueprint slug names the exported plan file
// ("plan-{slug}.md") and a resource slug the file the synchronisation writes for the agent; both
// come from the service, so a slug such as "../../.bashrc" must not leave the directory it is
// written into, nor hide as a dot file.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::config {

// The longest component returned, in bytes: room is left for a prefix and an extension within
// the usual 255-byte limit of a file name.
inline constexpr std::size_t max_path_component_bytes = 200;

// `name` as one safe path component: "/", "\" and control characters become "-", leading dots
// are dropped (so the result is never "." or ".." and never hidden), the text is cut to
// max_path_component_bytes without splitting a UTF-8 character, and an empty result becomes
// "unnamed". Every other character is kept ("my-plan" stays "my-plan").
std::string safe_path_component(std::string_view name);

}  // namespace vantrel::config
