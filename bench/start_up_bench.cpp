// Start-up cost: the wall time of `vantrel --version` beside that of `git --version`, the two run
// in turn the same number of times with standard output on /dev/null. Prints each median and the
// ratio of the two.
//
//   start_up_bench <path of vantrel> [runs]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "spawn_timing.hpp"

using vantrel::bench::median;
using vantrel::bench::run_once;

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
