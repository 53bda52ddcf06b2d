// Runs a program as a user would: in a folder of the test's own, with stdin
// closed and the zone, the locale and the limits the test sets, and gives
// back everything it wrote and how it ended.
#ifndef TOLVEX_TESTS_E2E_CHILD_H
#define TOLVEX_TESTS_E2E_CHILD_H

#include <string>
#include <vector>

#include "zones.h"

struct RunOptions {
  const char* zone = kUtc;
  long long fileSizeLimit = -1;      // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
  long long addressSpaceLimit = -1;  // RLIMIT_AS in bytes; with AddressSanitizer, its largest block
  long long openFileLimit = -1;      // RLIMIT_NOFILE
  int inheritedFiles = 0;            // descriptors the program inherits open, besides 1 and 2
  std::string cgroup;                // a cgroup.procs file the program is put in before it starts
  std::string outputFile;            // stdout goes to this file, not a pipe, for strace -P
  std::string errorsFile;            // stderr goes to this file, not a pipe
  int outputTo = -1;                 // stdout goes to this descriptor (a terminal), not a pipe
  int errorsTo = -1;                 // stderr goes to this descriptor (a terminal), not a pipe
  std::vector<std::string> under;    // a command the program runs under (strace ...)
  const char* locale = nullptr;      // LC_ALL, which gives Wine its code page
  std::vector<std::string> environment;  // NAME=value, more of the program's environment
  std::string program;  // run in place of the program under test (its seamed test build)
  // stdin reads this file in place of being closed: opened for reading and
  // writing, so that a FIFO never ends (the program holds a writer itself)
  std::string inputFile;
};

struct RunResult {
  std::string output;  // all of stdout
  std::string errors;  // all of stderr
  int status = -1;     // the exit status, or -1 when it did not exit
  int signal = 0;      // the signal that ended it, if one did
  long peakKiB = 0;    // the largest resident set of the program and what it ran
  long long inputRead = -1;  // how far the program read into its inputFile; -1: none, a FIFO
};

// A running program, for tests that act while it runs.
struct Child {
  int pid = -1;
  int outputFd = -1;
  int errorsFd = -1;
  std::string outputFile;  // where stdout went, if not to outputFd
  int inputFd = -1;        // the test's own hold of the program's inputFile
};

Child StartProgram(const std::string& folder, const std::string& program,
                   const std::vector<std::string>& arguments, const RunOptions& options = {});

// Sends `signal` to the program and what it runs under, as a terminal does
// to its foreground process group.
void SignalTolvex(const Child& child, int signal);
// Reads the program's output until it holds `text` `count` times, or ends;
// gives what was read. A program that neither writes it nor ends within a
// minute fails the case.
std::string ReadOutputUntil(Child* child, const std::string& text, int count = 1);
// Waits for the end (killing it after `minutes`) and gives what remained.
RunResult FinishTolvex(Child* child, std::string outputSoFar = "", int minutes = 1);

// True when the programs under test are built with AddressSanitizer, which
// takes address space limits its own way.
bool Sanitized();

// True when `program` is on PATH; a test that needs a missing tool skips.
bool Have(const std::string& program);
// Runs `command` in a shell, all its output discarded; true when it
// succeeds. For the disks and mounts a case makes, not for the program.
bool Sh(const std::string& command);
// True when the system has the locale `name` (made with localedef).
bool HaveLocale(const char* name);

#endif  // TOLVEX_TESTS_E2E_CHILD_H
