// Preloaded into the test executables that are marked NO_CONCURRENCY and so left out of the
// ThreadSanitizer build (tests/CMakeLists.txt): a test there that starts a thread, a child
// process, an event loop or a server ends at once with a message naming the mark, so that no
// such test is ever left out of the race detector by mistake.

#define _GNU_SOURCE
#include <pthread.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

static void refuse(const char* what) {
  static const char text[] =
      "a test of this executable %s, but the executable is marked NO_CONCURRENCY and left out of the "
      "ThreadSanitizer build: take the mark off its vantrel_tests line in tests/CMakeLists.txt\n";
  fprintf(stderr, text, what);
  fflush(stderr);
  abort();
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  refuse("starts a thread");
  return -1;
}
pid_t fork(void) {
  refuse("starts a child process");
  return -1;
}
pid_t vfork(void) {
  refuse("starts a child process");
  return -1;
}
int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr,
                char* const argv[], char* const envp[]) {
  refuse("starts a child process");
  return -1;
}
int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr,
                 char* const argv[], char* const envp[]) {
  refuse("starts a child process");
  return -1;
}
int system(const char* command) {
  refuse("starts a child process");
  return -1;
}
FILE* popen(const char* command, const char* mode) {
  refuse("starts a child process");
  return NULL;
}
int epoll_create(int size) {
  refuse("starts an event loop");
  return -1;
}
int epoll_create1(int flags) {
  refuse("starts an event loop");
  return -1;
}
int listen(int fd, int backlog) {
  refuse("starts a server");
  return -1;
}
