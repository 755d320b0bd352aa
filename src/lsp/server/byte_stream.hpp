#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "runtime/task.hpp"

namespace vantrel::lsp {

// The bytes under one connection: a TCP socket, or standard input and output.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Some bytes into `buffer`; 0 once the input has ended. Throws when reading fails.
  virtual runtime::Task<std::size_t> read_some(std::span<char> buffer) = 0;
  // All of `bytes`. Throws when writing fails.
  virtual runtime::Task<void> write_all(std::string_view bytes) = 0;
};

}  // namespace vantrel::lsp
