#pragma once

// What every command handler receives besides the fields of its command record.
//
// Handlers are plain functions run on the main thread, one per process: they may block (the
// service client is synchronous), and they report failure by throwing an AppError, which the
// entry prints once. Work that must run beside the handler (servers, periodic tasks) is spawned
// on the process's runtime; async work the handler needs to finish is awaited with
// `context.runtime.block_on(task)`.

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::commands {

struct CommandContext {
  runtime::Runtime& runtime;
};

}  // namespace vantrel::commands
