/*
 * Passes the arguments on to run_process, which ends the process.
 */
#include "main/entry.hpp"

int main(int argc, char** argv) {
  vantrel::main::run_process(argc, argv);
}
