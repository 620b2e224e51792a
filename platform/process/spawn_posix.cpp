// Detached program start on POSIX systems: a double fork, so the program's parent is the
// system's reaper and not us, with a close-on-exec pipe that carries the program's process
// id and, when exec fails, its error back to the caller.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/automation/hresult.h"
#include "platform/process/spawn.h"

namespace kelvo::process {

namespace {

using automation::ComError;
using automation::HRESULT;

// What the two children report through the pipe.
struct Report {
  int kind;   // 0: started, value is the process id; 1: exec failed, 2: fork failed (errno)
  int value;
};

HRESULT hresult_from_errno(int err) {
  auto win32 = [](unsigned code) { return static_cast<HRESULT>(0x80070000u | code); };
  switch (err) {
    case ENOENT: return win32(2);     // file not found
    case ENOTDIR: return win32(3);    // path not found
    case EACCES:
    case EPERM: return win32(5);      // access denied
    case ENOEXEC: return win32(193);  // not a program
    case ENOMEM: return automation::hr::out_of_memory;
    default: return automation::hr::fail;
  }
}

[[noreturn]] void raise(const std::string& program, int err) {
  throw ComError(hresult_from_errno(err), "Cannot start \"" + program +
                                              "\": " + std::generic_category().message(err));
}

void write_report(int fd, Report r) {
  while (::write(fd, &r, sizeof r) < 0 && errno == EINTR) {
  }
}

}  // namespace

long spawn_detached(const std::string& program, const std::vector<std::string>& arguments,
                    int /*window_style*/) {
  if (program.empty()) raise(program, ENOENT);
  // Everything the children need is built before fork: after it only async-signal-safe
  // calls are allowed.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) raise(program, errno);

  pid_t middle = ::fork();
  if (middle < 0) {
    int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    raise(program, err);
  }
  if (middle == 0) {
    ::close(fds[0]);
    pid_t child = ::fork();
    if (child < 0) {
      write_report(fds[1], {2, errno});
      ::_exit(1);
    }
    if (child == 0) {
      // The program gets its own session, a clear signal mask and no descriptors of ours
      // beyond the standard three.
      ::setsid();
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      ::execv(program.c_str(), argv.data());
      write_report(fds[1], {1, errno});
      ::_exit(127);
    }
    write_report(fds[1], {0, static_cast<int>(child)});
    ::_exit(0);
  }

  ::close(fds[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  long pid = 0;
  int failure = 0;
  Report r{};
  for (;;) {
    ssize_t n = ::read(fds[0], &r, sizeof r);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof r)) break;  // end of file: the program is running
    if (r.kind == 0) pid = r.value;
    else failure = r.value;
  }
  ::close(fds[0]);
  if (failure != 0) raise(program, failure);
  if (pid == 0) raise(program, ECHILD);
  return pid;
}

}  // namespace kelvo::process
