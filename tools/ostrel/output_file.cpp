#include "tools/ostrel/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform/runtime/mk_memory.h"

namespace ostrel_tool {

namespace {

// Links followed from OUT to the file it names, as the system's own bound.
constexpr int kMaxLinks = 40;

// The temporary file a signal must remove; a plain buffer, since only
// async-signal-safe calls may use it.
char gPendingTmp[PATH_MAX + 32];
volatile sig_atomic_t gHavePending = 0;
// SIGPIPE too: standard output may be a pipe that closes early.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction gPrevious[kSignalCount];

extern "C" void RemovePendingAndDie(int sig) {
  if (gHavePending) unlink(gPendingTmp);
  signal(sig, SIG_DFL);
  raise(sig);
}

void WatchSignals(const std::string& tmp) {
  if (tmp.size() >= sizeof gPendingTmp) return;
  std::memcpy(gPendingTmp, tmp.c_str(), tmp.size() + 1);
  gHavePending = 1;
  for (int i = 0; i < kSignalCount; ++i) {
    struct sigaction sa = {};
    sa.sa_handler = RemovePendingAndDie;
    sigemptyset(&sa.sa_mask);
    sigaction(kSignals[i], &sa, &gPrevious[i]);
    // A signal the caller ignores (nohup) stays ignored.
    if (gPrevious[i].sa_handler == SIG_IGN) sigaction(kSignals[i], &gPrevious[i], nullptr);
  }
}

void StopWatching() {
  if (!gHavePending) return;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
  gHavePending = 0;
}

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links from path to the name of what they end at
// (which may not exist). False with why on a loop or a read failure.
bool Resolve(std::string path, std::string& target, std::string& why) {
  for (int i = 0; i <= kMaxLinks; ++i) {
    struct stat sb;
    if (lstat(path.c_str(), &sb) != 0 || !S_ISLNK(sb.st_mode)) {
      target = path;
      return true;
    }
    char buf[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    if (n < 0) {
      why = std::strerror(errno);
      return false;
    }
    std::string link(buf, (size_t)n);
    path = !link.empty() && link[0] == '/' ? link : DirOf(path) + "/" + link;
  }
  why = std::strerror(ELOOP);
  return false;
}

const char* KindOf(mode_t m) {
  if (S_ISDIR(m)) return "a directory";
  if (S_ISCHR(m)) return "a character device";
  if (S_ISBLK(m)) return "a block device";
  if (S_ISFIFO(m)) return "a FIFO";
  if (S_ISSOCK(m)) return "a socket";
  return "not a regular file";
}

bool CopyToStdout(const std::string& path, std::string& why) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  char buf[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      if (!ok) why = std::strerror(errno);
      break;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(STDOUT_FILENO, buf + done, (size_t)(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        why = std::strerror(errno);
        close(fd);
        return false;
      }
      done += w;
    }
  }
  close(fd);
  return ok;
}

}  // namespace

OutputFile::~OutputFile() {
  if (tmp_.empty()) return;
  stream_.Close();
  unlink(tmp_.c_str());
  StopWatching();
}

bool OutputFile::Open(const std::string& out, std::string& why, bool& refused) {
  refused = false;
  std::string dir;
  if (out == "-") {
    const char* t = std::getenv("TMPDIR");
    dir = t && *t ? t : "/tmp";
  } else {
    if (!Resolve(out, target_, why)) return false;
    struct stat sb;
    if (stat(target_.c_str(), &sb) == 0) {
      if (!S_ISREG(sb.st_mode)) {
        why = std::string("is ") + KindOf(sb.st_mode) + "; only a regular file is replaced";
        refused = true;
        return false;
      }
      keepMode_ = true;
      mode_ = sb.st_mode & 07777;
      uid_ = (long)sb.st_uid;
      gid_ = (long)sb.st_gid;
    } else if (errno != ENOENT) {
      why = std::strerror(errno);
      return false;
    }
    dir = DirOf(target_);
  }
  // The name is the target's own plus a suffix, so the rename stays in one
  // file system; standard output uses a private file in TMPDIR.
  tmp_ = (out == "-" ? dir + "/ostrel" : target_) + ".ostrel-XXXXXX";
  // A signal between making the file and watching for it would leave the
  // file behind: it waits until the handler knows the name.
  sigset_t block, previous;
  sigemptyset(&block);
  for (int sig : kSignals) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &previous);
  int fd = mkstemp(tmp_.data());
  if (fd >= 0) WatchSignals(tmp_);
  int made = errno;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) {
    why = std::strerror(made);
    tmp_.clear();
    return false;
  }
  close(fd);
  if (DResult r = stream_.OpenWrite(tmp_.c_str()); r < 0) {
    why = std::strerror((int)MKGetLastError());
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string& why) {
  if (DResult r = (DResult)DSIOStatus(stream_.Close()); r < 0) {
    why = std::strerror((int)MKGetLastError());
    return false;
  }
  if (target_.empty()) {
    if (!CopyToStdout(tmp_, why)) return false;
    unlink(tmp_.c_str());
    tmp_.clear();
    StopWatching();
    return true;
  }
  // The temporary file is private while it is written; the result gets
  // the replaced file's mode and owner, or a new file's usual mode.
  mode_t mode = (mode_t)mode_;
  if (!keepMode_) {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (keepMode_ && chown(tmp_.c_str(), (uid_t)uid_, (gid_t)gid_) != 0) {
    // Not allowed for another user's file: keep at least the group.
    if (chown(tmp_.c_str(), (uid_t)-1, (gid_t)gid_) != 0) { /* the mode still holds */
    }
  }
  if (chmod(tmp_.c_str(), mode) != 0 || rename(tmp_.c_str(), target_.c_str()) != 0) {
    why = std::strerror(errno);
    return false;
  }
  tmp_.clear();
  StopWatching();
  return true;
}

}  // namespace ostrel_tool
