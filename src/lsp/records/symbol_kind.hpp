#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrel::lsp {

// The kind of an indexed symbol. The numeric value is what the index file stores, so the
// order of the enumerators is part of the on-disk format and must never change.
enum class SymbolKind : std::uint32_t {
  Fn = 0,
  Method = 1,
  Struct = 2,
  Enum = 3,
  Trait = 4,
  Impl = 5,
  Mod = 6,
  Const = 7,
  Var = 8,
  Field = 9,
  Type = 10,
  Interface = 11,
  Class = 12,
  Property = 13,
  EnumMember = 14,
  Macro = 15,
  Namespace = 16,
  Unknown = 17,
};

inline constexpr std::uint32_t symbol_kind_count = 18;

// Every kind in numeric order.
inline constexpr std::array<SymbolKind, symbol_kind_count> all_symbol_kinds = {
    SymbolKind::Fn,    SymbolKind::Method,    SymbolKind::Struct,  SymbolKind::Enum,     SymbolKind::Trait,
    SymbolKind::Impl,  SymbolKind::Mod,       SymbolKind::Const,   SymbolKind::Var,      SymbolKind::Field,
    SymbolKind::Type,  SymbolKind::Interface, SymbolKind::Class,   SymbolKind::Property, SymbolKind::EnumMember,
    SymbolKind::Macro, SymbolKind::Namespace, SymbolKind::Unknown,
};

// The kind's name: what the by-name key of the index contains ("fn", "enum_member", …).
std::string_view as_str(SymbolKind kind);

// The kind stored under `value`, or none for a number the format does not define.
std::optional<SymbolKind> symbol_kind_from_value(std::uint32_t value);

}  // namespace vantrel::lsp
