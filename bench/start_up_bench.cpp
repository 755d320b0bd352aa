// Start-up cost: the wall time of `vantrel --version` beside that of `git --version`, the two run
// in turn the same number of times with standard output on /dev/null. Prints each median and the
// ratio of the two.
//
//   start_up_bench <path of vantrel> [runs]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Milliseconds = std::chrono::duration<double, std::milli>;

// One run of the program, from before the spawn to after its end.
double run_once(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  return Milliseconds(end - start).count();
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const std::size_t middle = times.size() / 2;
  return times.size() % 2 == 1 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <vantrel> [runs]\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> vantrel{argv[1], "--version"};
  const std::vector<std::string> git{"git", "--version"};
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  for (int i = 0; i < 10; ++i) {  // warm the page cache
    run_once(vantrel);
    run_once(git);
  }
  std::vector<double> vantrel_times;
  std::vector<double> git_times;
  for (int i = 0; i < runs; ++i) {
    vantrel_times.push_back(run_once(vantrel));
    git_times.push_back(run_once(git));
  }
  const double vantrel_median = median(vantrel_times);
  const double git_median = median(git_times);
  std::printf("vantrel --version  median %.2f ms over %d runs\n", vantrel_median, runs);
  std::printf("git --version      median %.2f ms over %d runs\n", git_median, runs);
  std::printf("ratio              %.2f (target: at most 2)\n", vantrel_median / git_median);
  return 0;
}
