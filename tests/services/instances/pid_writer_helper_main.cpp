// A sidecar's pid-file writer for the sweep tests: waits for a line on standard input (the cue),
// then writes its own live record to the pid path again and again, sweeping the directory after
// each write when asked, and stays alive until its standard input closes.
//
//   pid_writer_helper <pid path> <rounds, 0 = until killed> <padding bytes> [--sweep]
//
// It prints "wrote {rounds}" once done, or "failed: {error}" at the first write that fails: a
// sweep that removed a live writer's temporary file makes that writer's rename fail. The padding
// lengthens the record (in its `cwd`, which no liveness test reads), so that a write takes long
// enough for a test to catch the writer in the middle of it.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "services/instances/instance_sweep.hpp"
#include "services/instances/sidecar_pid_file.hpp"

int main(int argc, char** argv) {
  bool sweep = argc == 5 && std::string_view(argv[4]) == "--sweep";
  if (argc != 4 && !sweep) {
    std::fprintf(stderr, "usage: %s <pid path> <rounds> <padding bytes> [--sweep]\n", argv[0]);
    return 2;
  }
  std::filesystem::path pid_path = argv[1];
  long rounds = std::stol(argv[2]);
  char byte;
  while (::read(0, &byte, 1) == 1 && byte != '\n') {
  }
  vantrel::types::api::PidFile record = vantrel::services::current_pid_file(pid_path.parent_path() / "unused.sock");
  record.cwd.append(std::stoul(argv[3]), 'x');
  for (long round = 0; rounds == 0 || round < rounds; ++round) {
    if (vantrel::Result<void> written = vantrel::services::write_pid_file(record, pid_path); !written) {
      std::printf("failed: %s\n", written.error().message().c_str());
      return 1;
    }
    if (sweep) vantrel::services::sweep_stale_instances(pid_path.parent_path());
  }
  std::printf("wrote %ld\n", rounds);
  std::fflush(stdout);
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}
