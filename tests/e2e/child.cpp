#include "child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using Clock = std::chrono::steady_clock;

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
  return got < 0 && errno == EINTR;
}

// Milliseconds left until `deadline`, for poll.
int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// In the child, before exec: everything the options ask of the process.
void Prepare(const RunOptions& options) {
  // Nothing of the test's own stays open: the program starts with stdout
  // and stderr alone, and stdin closed, as in CI.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  if (options.inputFile.empty()) close(0);
  setenv("TZ", options.zone, 1);
  if (options.locale != nullptr) setenv("LC_ALL", options.locale, 1);
  setenv("WINEDEBUG", "-all", 0);
  for (const std::string& variable : options.environment) {
    const std::string::size_type equals = variable.find('=');
    setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
  }
  // The program starts as a terminal's foreground job does, whatever the
  // tests were started from: a shell's background job ignores Ctrl+C and
  // the quit key, and the program keeps a stop it was started without.
  for (const int stop : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(stop, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
  Limit(RLIMIT_FSIZE, options.fileSizeLimit);
  Limit(RLIMIT_NOFILE, options.openFileLimit);
  // Kept open across exec, above stdin, which stays closed.
  for (int i = 0; i < options.inheritedFiles; ++i) {
    const int fd = open("/dev/null", O_RDONLY);
    if (fd < 0 || fcntl(fd, F_DUPFD, 3) < 0) _exit(125);
    close(fd);
  }
  if (!options.cgroup.empty()) {
    const std::string pid = std::to_string(getpid());
    const int procs = open(options.cgroup.c_str(), O_WRONLY | O_CLOEXEC);
    if (procs < 0 || write(procs, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
      _exit(124);
    }
    close(procs);
  }
#if defined(TOLVEX_SANITIZED)
  // AddressSanitizer maps far more than any address space limit allows: its
  // own largest block stands in for the limit. LeakSanitizer cannot work
  // under strace.
  std::string asan = "allocator_may_return_null=1";
  if (options.addressSpaceLimit >= 0) {
    asan += ":max_allocation_size_mb=" + std::to_string(options.addressSpaceLimit >> 20);
  }
  if (!options.under.empty()) asan += ":detect_leaks=0";
  setenv("ASAN_OPTIONS", asan.c_str(), 1);
#else
  Limit(RLIMIT_AS, options.addressSpaceLimit);
#endif
}

}  // namespace

Child StartProgram(const std::string& folder, const std::string& program,
                   const std::vector<std::string>& arguments, const RunOptions& options) {
  int output[2];
  int errors[2];
  Child child;
  if (pipe2(output, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0) return child;
  std::vector<char*> argv;
  for (const std::string& word : options.under) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  child.outputFile = options.outputFile;
  // Opened here, so that the test shares the program's offset in it.
  if (!options.inputFile.empty()) {
    child.inputFd = open(options.inputFile.c_str(), O_RDWR | O_CLOEXEC);
  }
  child.pid = fork();
  if (child.pid < 0) {
    // No child: nothing to wait for or signal (with a pid of -1 the harness
    // would signal process 1 and wait for any child of the tests).
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    for (const int fd : {output[0], output[1], errors[0], errors[1], child.inputFd}) close(fd);
    child.inputFd = -1;
    return child;
  }
  if (child.pid == 0) {
    setpgid(0, 0);  // a group of its own, to be signalled as a terminal does
    const auto to = [](int fd, int pipeEnd, int descriptor, const std::string& file) {
      if (descriptor >= 0) {
        if (dup2(descriptor, fd) < 0) _exit(123);
      } else if (!file.empty()) {
        const int opened = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (opened < 0 || dup2(opened, fd) < 0) _exit(123);
        close(opened);
      } else {
        dup2(pipeEnd, fd);
      }
    };
    if (!options.inputFile.empty() && dup2(child.inputFd, 0) < 0) _exit(123);
    to(1, output[1], options.outputTo, options.outputFile);
    to(2, errors[1], options.errorsTo, options.errorsFile);
    if (chdir(folder.c_str()) != 0) _exit(126);
    Prepare(options);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  setpgid(child.pid, child.pid);  // whichever of the two runs first
  close(output[1]);
  close(errors[1]);
  child.outputFd = output[0];
  child.errorsFd = errors[0];
  return child;
}

void SignalTolvex(const Child& child, int signal) {
  if (child.pid > 0) kill(-child.pid, signal);
}

std::string ReadOutputUntil(Child* child, const std::string& text, int count) {
  std::string output;
  const auto seen = [&] {
    int found = 0;
    for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + 1)) {
      ++found;
    }
    return found;
  };
  const auto deadline = Clock::now() + std::chrono::minutes(1);
  while (seen() < count) {
    pollfd fd = {child->outputFd, POLLIN, 0};
    const int ready = poll(&fd, 1, MillisecondsUntil(deadline));
    if (ready == 0) {
      ADD_FAILURE() << "the program wrote no \"" << text << "\" within a minute; it wrote:\n"
                    << output;
      break;
    }
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && !Drain(child->outputFd, &output)) break;
  }
  return output;
}

RunResult FinishTolvex(Child* child, std::string outputSoFar, int minutes) {
  RunResult result;
  result.output = std::move(outputSoFar);
  if (child->pid <= 0) {
    result.status = -1;
    return result;
  }
  const auto deadline = Clock::now() + std::chrono::minutes(minutes);
  pollfd fds[2] = {{child->outputFd, POLLIN, 0}, {child->errorsFd, POLLIN, 0}};
  std::string* texts[2] = {&result.output, &result.errors};
  int status = 0;
  rusage usage{};
  bool ended = false;
  // Reads until the program has ended and its pipes are drained. A helper
  // that outlives it (wineserver) may hold the pipes open, so the end of the
  // program, not of the pipes, ends the wait.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (!ended && wait4(child->pid, &status, WNOHANG, &usage) == child->pid) {
      ended = true;
      for (const pollfd& fd : fds) {
        if (fd.fd >= 0) fcntl(fd.fd, F_SETFL, O_NONBLOCK);
      }
    }
    if (!ended && Clock::now() > deadline) {
      kill(-child->pid, SIGKILL);  // a test that hangs fails instead
      ADD_FAILURE() << "tolvex did not end within " << minutes << " minute(s)";
    }
    if (!ended && poll(fds, 2, 50) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (!ended && (fds[i].revents & (POLLIN | POLLHUP)) == 0)) continue;
      if (!Drain(fds[i].fd, texts[i])) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  if (!ended) {
    while (wait4(child->pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
  }
  if (!child->outputFile.empty()) {
    std::ifstream written(child->outputFile, std::ios::binary);
    result.output.assign(std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>());
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.peakKiB = usage.ru_maxrss;
  if (child->inputFd >= 0) {
    result.inputRead = lseek(child->inputFd, 0, SEEK_CUR);
    close(child->inputFd);
    child->inputFd = -1;
  }
  return result;
}

bool Sanitized() {
#if defined(TOLVEX_SANITIZED)
  return true;
#else
  return false;
#endif
}

bool Have(const std::string& program) {
  const std::string command = "command -v '" + program + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool Sh(const std::string& command) {
  return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

bool HaveLocale(const char* name) {
  const locale_t locale = newlocale(LC_ALL_MASK, name, nullptr);
  if (locale == nullptr) return false;
  freelocale(locale);
  return true;
}
