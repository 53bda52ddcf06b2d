/*
 * Runs the program under test in a child process, collects what it writes and how it ends, and
 * builds the expected transcripts and strace commands. RunTolvex goes through StartTolvex, which
 * puts wine before a .exe, then StartProgram, which forks, then FinishTolvex, which drains both
 * pipes and reaps the child. ReadOutputUntil may come in between, and its text is then handed on
 * as outputSoFar. The name in TOLVEX_PROGRAM alone decides whether the target is Windows, and with
 * it the separators, line ends and listing order expected.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

const char kUtc[] = "UTC0";
// A POSIX zone rule, which needs no zone database: one hour ahead of UTC, two from the last Sunday
// of March to the last of October. 07:05:32 UTC on 14 July is 09:05:32 here.
const char kBerlin[] = "CET-1CEST,M3.5.0,M10.5.0/3";

namespace {

// The child changes folder before it executes the program, so a relative path is made absolute
// here, while the test's own folder is still the current one.
std::string Program() {
  const char* program = std::getenv("TOLVEX_PROGRAM");
  if (program == nullptr) {
    ADD_FAILURE() << "TOLVEX_PROGRAM names no program to test";
    return "tolvex";
  }
  if (program[0] == '/') return program;
  char here[4096];
  return std::string(getcwd(here, sizeof here) != nullptr ? here : ".") + "/" + program;
}

// The Windows program runs under Wine.
std::string Runner() {
  const std::string program = Program();
  // The length check keeps size() - 4 from wrapping on a short name. The comparison minds case, so
  // a name in .EXE counts as a native program.
  const bool windows = program.size() > 4 && program.compare(program.size() - 4, 4, ".exe") == 0;
  return windows ? "wine" : "";
}

// A negative value leaves the inherited limit alone, while 0 is a real limit. StartProgram calls
// this after the fork, so the test process keeps its own limits.
void Limit(int resource, long long value) {
  if (value < 0) return;
  const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  setrlimit(resource, &limit);
}

// Appends what is readable on `fd` to `text`; false at its end.
bool Drain(int fd, std::string* text) {
  char chunk[65536];
  const ssize_t got = read(fd, chunk, sizeof chunk);
  if (got > 0) {
    text->append(chunk, static_cast<size_t>(got));
    return true;
  }
  // An interrupted read is not the end, so the caller tries again. Any other error is, and that
  // includes EAGAIN: FinishTolvex relies on it to stop at an empty pipe that a helper still holds
  // open.
  return got < 0 && errno == EINTR;
}

}  // namespace

Child StartTolvex(const std::string& folder, const std::vector<std::string>& arguments,
                  const RunOptions& options) {
  const std::string runner = Runner();
  if (runner.empty()) return StartProgram(folder, Program(), arguments, options);
  std::vector<std::string> all = {Program()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return StartProgram(folder, runner, all, options);
}

Child StartProgram(const std::string& folder, const std::string& program,
                   const std::vector<std::string>& arguments, const RunOptions& options) {
  int output[2];
  int errors[2];
  Child child;
  if (pipe(output) != 0 || pipe(errors) != 0) return child;
  std::vector<char*> argv;
  // The array borrows the characters of the caller's strings, which stay alive until the exec. The
  // wrapping command comes first, so strace and its options precede the program and its arguments.
  for (const std::string& word : options.under) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Asked before the fork, because Program may record a test failure, and one recorded in the
  // child would be lost.
  const bool quietWine = TargetIsWindows();

  child.pid = fork();
  if (child.pid == 0) {
    setpgid(0, 0);  // a group of its own, to be signalled as a terminal does
    dup2(output[1], 1);
    dup2(errors[1], 2);
    close(output[0]);
    close(output[1]);
    close(errors[0]);
    close(errors[1]);
    close(0);  // stdin closed, as in CI
    // _exit leaves out the exit handlers and the buffered output copied from the test process. A
    // status of 126 means the folder could not be entered, 127 that nothing could be executed.
    if (chdir(folder.c_str()) != 0) _exit(126);
    setenv("TZ", options.zone, 1);
    if (options.locale != nullptr) setenv("LC_ALL", options.locale, 1);
    // An ignored signal stays ignored across exec, so this setting reaches the program.
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    Limit(RLIMIT_FSIZE, options.fileSizeLimit);
    // The last argument, 0, keeps a WINEDEBUG already set by whoever runs the tests.
    if (quietWine) setenv("WINEDEBUG", "-all", 0);
#if defined(TOLVEX_SANITIZED)
    {
      // AddressSanitizer maps far more than any address space limit allows:
      // its own largest block stands in for the limit. LeakSanitizer cannot
      // work under strace.
      std::string asan = "allocator_may_return_null=1";
      if (options.addressSpaceLimit >= 0) {
        // The option counts in MiB: a limit of 268435456 bytes becomes 256.
        asan += ":max_allocation_size_mb=" + std::to_string(options.addressSpaceLimit >> 20);
      }
      if (!options.under.empty()) asan += ":detect_leaks=0";
      setenv("ASAN_OPTIONS", asan.c_str(), 1);
    }
#else
    Limit(RLIMIT_AS, options.addressSpaceLimit);
#endif
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // Without this call, a SignalTolvex right after the start could find no such group yet.
  setpgid(child.pid, child.pid);  // whichever of the two runs first
  // The parent has to drop its write ends, or reading the pipes would never reach their end.
  close(output[1]);
  close(errors[1]);
  child.outputFd = output[0];
  child.errorsFd = errors[0];
  return child;
}

void SignalTolvex(const Child& child, int signal) { kill(-child.pid, signal); }

std::string ReadOutputUntil(Child* child, const std::string& text, int count) {
  std::string output;
  const auto seen = [&] {
    int found = 0;
    // The whole output is searched again after each read, so a text split between two reads is
    // found. Matches may overlap: "aa" counts twice in "aaa".
    for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
      ++found;
    }
    return found;
  };
  while (seen() < count && Drain(child->outputFd, &output)) {
  }
  return output;
}

RunResult FinishTolvex(Child* child, std::string outputSoFar) {
  RunResult result;
  result.output = std::move(outputSoFar);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  pollfd fds[2] = {{child->outputFd, POLLIN, 0}, {child->errorsFd, POLLIN, 0}};
  std::string* texts[2] = {&result.output, &result.errors};
  int status = 0;
  bool ended = false;
  // Reads until the program has ended and its pipes are drained. A helper
  // that outlives it (wineserver) may hold the pipes open, so the end of the
  // program, not of the pipes, ends the wait.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    // Once the child is reaped its pid is not waited for again, so the status stays as it was read
    // here.
    if (!ended && waitpid(child->pid, &status, WNOHANG) == child->pid) {
      ended = true;
      for (const pollfd& fd : fds) {
        if (fd.fd >= 0) fcntl(fd.fd, F_SETFL, O_NONBLOCK);
      }
    }
    if (!ended && std::chrono::steady_clock::now() > deadline) {
      kill(-child->pid, SIGKILL);  // a test that hangs fails instead
      ADD_FAILURE() << "tolvex did not end within a minute";
    }
    // The 50 ms timeout bounds how long an exit goes unnoticed while a helper keeps silent pipes
    // open. Closed descriptors are -1, which poll passes over.
    if (!ended && poll(fds, 2, 50) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // While the program runs, a pipe is read only when poll reports it, since a blocking read
      // would hold up the deadline. After the end both are read until empty.
      if (fds[i].fd < 0 || (!ended && (fds[i].revents & (POLLIN | POLLHUP)) == 0)) continue;
      if (!Drain(fds[i].fd, texts[i])) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  if (!ended) {
    // The program may close both pipes before it ends, so it can still be unreaped here.
    while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  // After a signal the status stays -1: a program killed at the deadline gives status -1 and
  // signal 9.
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

RunResult RunTolvex(const std::string& folder, const std::vector<std::string>& arguments,
                    const RunOptions& options) {
  Child child = StartTolvex(folder, arguments, options);
  return FinishTolvex(&child);
}

bool Have(const std::string& program) {
  const std::string command = "command -v '" + program + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool HaveLocale(const char* name) {
  // Building a locale object tests the name without changing the locale of the test process.
  const locale_t locale = newlocale(LC_ALL_MASK, name, nullptr);
  if (locale == nullptr) return false;
  freelocale(locale);
  return true;
}

std::vector<std::string> Strace(const std::vector<std::string>& paths, const std::string& trace,
                                const std::vector<std::string>& injections) {
  // -f follows child processes, and the trace goes to /dev/null so that it does not mix with the
  // stderr the test captures. The program and its arguments are added behind these words by
  // StartProgram.
  std::vector<std::string> command = {"strace", "-f", "-qq", "-o", "/dev/null"};
  for (const std::string& path : paths) {
    command.push_back("-P");
    command.push_back(path);
  }
  command.push_back("-e");
  command.push_back("trace=" + trace);
  for (const std::string& injection : injections) {
    command.push_back("-e");
    command.push_back("inject=" + injection);
  }
  return command;
}

// The first row injects nothing. The second makes the first openat on temp/ fail with EOPNOTSUPP,
// so the same case can run both ways.
const Mechanism kMechanisms[2] = {
    {"UnnamedFile", {}, "", {}},
    {"TemporaryName", {"temp/"}, "openat", {"openat:error=EOPNOTSUPP:when=1"}},
};

std::vector<std::string> Under(const Mechanism& mechanism, const std::vector<std::string>& paths,
                               const std::string& trace,
                               const std::vector<std::string>& injections) {
  std::vector<std::string> allPaths = mechanism.paths;
  allPaths.insert(allPaths.end(), paths.begin(), paths.end());
  std::string allTrace = mechanism.trace;
  // The comma goes in only between two non-empty lists: "openat" and "fsync" give "openat,fsync".
  if (!trace.empty()) allTrace += (allTrace.empty() ? "" : ",") + trace;
  std::vector<std::string> allInjections = mechanism.injections;
  allInjections.insert(allInjections.end(), injections.begin(), injections.end());
  // With no call to trace there is no command at all, and the program runs without strace.
  if (allTrace.empty()) return {};
  return Strace(allPaths, allTrace, allInjections);
}

std::string MechanismName(const ::testing::TestParamInfo<Mechanism>& info) {
  return info.param.name;
}

bool TargetIsWindows() { return !Runner().empty(); }

std::string WindowsHolder() {
  const std::string program = Program();
  // /build/tolvex.exe gives /build/tests/tolvex_holder.exe. Without a slash, rfind's npos plus 1
  // wraps to 0, and the folder part is empty.
  return program.substr(0, program.rfind('/') + 1) + "tests/tolvex_holder.exe";
}

std::string WinePrefix() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix != nullptr) return prefix;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.wine";
}

std::string Shown(const std::string& path) {
  std::string shown = path;
  if (TargetIsWindows()) {
    for (char& c : shown) {
      if (c == '/') c = '\\';
    }
  }
  return shown;
}

std::string OnScreen(const std::string& text) {
  if (!TargetIsWindows()) return text;
  std::string screen;
  for (const char c : text) {
    // Expects text with bare '\n': one that already held "\r\n" would come out as "\r\r\n".
    if (c == '\n') screen += '\r';
    screen += c;
  }
  return screen;
}

std::string Banner() {
  // Tests compare these texts byte for byte, so a change of wording or spacing has to be made in
  // the program as well. TOLVEX_VERSION must be a string literal to join its neighbours.
  return "\n"
         "Tolvex  v " TOLVEX_VERSION "  |  Copyright (c) 2026 the Tolvex developers\n"
         "\n"
         "                         Made for everyone with a box of Mavica disks.\n"
         "                         Free software under the MIT License; no warranty.\n"
         "\n";
}

std::string Help() {
  return "Files on multiple Sony Mavica disks cause naming conflicts with each other.\n"
         "This program copies files to harddisk and gives them a unique name.\n"
         "Please make sure that the clock in your Mavica is always set correctly.\n"
         "\n"
         "Usage:    tolvex  <source path>  <destination path> [file extension]\n"
         "\n"
         "Example:  tolvex  a:\\  c:\\temp\n"
         "\n"
         "Example:  tolvex  a:\\  c:\\temp  jpg\n"
         "\n"
         "The destination path must exist!\n";
}

std::string Pause() { return "\nPress enter to continue...\n"; }

std::string DestinationReport(const std::string& path) {
  return Lines({"Unable to create destionation file " + path, "",
                "Is the disk full??? Does the destination path exist???", ""});
}

std::string Counted(int copies) {
  return Lines({"", std::to_string(copies) + " files copied and renamed successfully."});
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  // The last line gets its '\n' too, and an empty string makes a blank line.
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::vector<std::string> ListingOrder(const std::string& folder) {
  std::vector<std::string> names = FolderNames(folder);
  if (TargetIsWindows()) {
    const auto upper = [](std::string name) {
      // toupper is undefined for negative values, which a plain char can hold for bytes above 127.
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return name;
    };
    // Comparing in upper case matters for the characters between 'Z' and 'a': '_' sorts after the
    // letters, not before them.
    std::sort(names.begin(), names.end(),
              [&](const std::string& a, const std::string& b) { return upper(a) < upper(b); });
  }
  return names;
}

std::string InListingOrder(const std::string& folder,
                           const std::map<std::string, std::string>& linesFor) {
  std::string text;
  for (const std::string& name : ListingOrder(folder)) {
    const auto found = linesFor.find(name);
    // A file without an entry adds nothing, and neither does an entry whose file is not in the
    // folder.
    if (found != linesFor.end()) text += found->second;
  }
  return text;
}

void ExpectCopy(const std::string& path, const std::string& content, std::int64_t mtime,
                Since since) {
  // The times first: reading the copy may move its access time.
  const FileTimes times = TimesOf(path);
  EXPECT_EQ(times.modificationSeconds, mtime) << path;
  EXPECT_EQ(times.modificationNanoseconds, 0) << path;
  if (since == Since::kMade || !TargetIsWindows()) {
    EXPECT_EQ(times.accessSeconds, mtime) << path;
    EXPECT_EQ(times.accessNanoseconds, 0) << path;
  }
  // Compared inside EXPECT_TRUE so that a failure does not print the binary contents.
  EXPECT_TRUE(ReadAll(path) == content) << path << " does not hold its source's bytes";
}

std::string Picture(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // The same size and seed give the same bytes, so a test can make the expected content anew.
  // Adding 1 keeps seed 0 from a zero state, which the shifts would never leave; from state 1 the
  // first byte is 0x21.
  std::uint32_t state = seed * 2654435761u + 1u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state & 0xffu);
  }
  return bytes;
}

void TolvexTest::SetUp() {
  TempDirTest::SetUp();
  MakeDir("a");
  MakeDir("temp");
}

RunResult TolvexTest::Run(const RunOptions& options) const {
  return RunTolvex(root_, {Shown("a/"), Shown("temp")}, options);
}

std::string Copied(const std::string& source, const std::string& copy) {
  return Lines({"reading " + Shown("a/" + source), "writing " + Shown("temp/" + copy)});
}

// The text names no file, so a transcript of skips shows how many there were, not which.
std::string Skipped() { return Lines({"", "destination file already exists!!!   skipping file"}); }
