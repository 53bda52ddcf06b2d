/*
 * Gives a test a folder that lies on a file system of a chosen kind, and takes it away afterwards.
 * OnDisk::MountDisk either formats an image file and mounts it through a loop device, or starts an
 * sshd and mounts a folder it serves; it returns an empty string on success and otherwise the
 * reason, which TempOnDisk::SetUp shows as a skip. Mounts, loop devices and servers are noted in
 * mounts_, loops_ and sshds_ as they come to be, so that TearDown can undo a setup that stopped
 * halfway. DamagedByTwoWriters needs no mount of its own: it tests whichever folder it is given.
 */
#include "disks.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "child.h"

// The name picks the branch in MountDisk, where a name that matches none of the others is
// formatted as NTFS; the flag is what KeptBy reads, and is true for FAT alone, not for exFAT.
const DiskKind kExt4 = {"Ext4", false};
const DiskKind kExFat = {"ExFat", false};
const DiskKind kFat = {"Fat", true};
const DiskKind kNtfs = {"Ntfs", false};
const DiskKind kSshfs = {"Sshfs", false};

namespace {

// A TCP port of 127.0.0.1 that nothing listens on now.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel to pick a free port, which getsockname then reads back. The socket is
  // closed before returning, so that sshd can bind the same port.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Writes a hundred files into `folder`, each flushed and read back; gives
// how many read back other than written.
int WriteAndReadBack(const std::string& folder, int writer) {
  int damaged = 0;
  for (int i = 0; i < 100; ++i) {
    // Size and content both follow from i + 100 * writer, so no two files are alike: writer 0
    // makes 3000 to 15969 bytes, writer 1 makes 16100 to 29069. Data that strays from one file to
    // another is therefore noticed.
    const std::string data = Picture(3000 + 131 * static_cast<std::size_t>(i + 100 * writer),
                                     static_cast<unsigned>(i + 100 * writer));
    const std::string path = folder + "/w" + std::to_string(writer) + "-" + std::to_string(i);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    // One byte longer than the data, so that a file that reads back too long gives a larger count
    // from pread and is found damaged.
    std::string back(data.size() + 1, '\0');
    // The chain stops at the first step that fails, so nothing is written to a descriptor that did
    // not open; a failed call counts as one damaged file, just as wrong bytes do.
    const bool whole = fd >= 0 &&
                       write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) &&
                       fsync(fd) == 0 &&
                       pread(fd, &back[0], back.size(), 0) == static_cast<ssize_t>(data.size()) &&
                       back.compare(0, data.size(), data) == 0;
    damaged += whole ? 0 : 1;
    if (fd >= 0) close(fd);
    unlink(path.c_str());
  }
  return damaged;
}

}  // namespace

// The second writer is a forked process, so both use the folder at once; it shares no memory with
// this one and sends its count through the pipe. The result is 0 when all 200 files read back
// whole, and -1 when there is no pipe.
int DamagedByTwoWriters(const std::string& folder) {
  int pipes[2];
  if (pipe(pipes) != 0) return -1;
  const pid_t other = fork();
  if (other == 0) {
    const int damaged = WriteAndReadBack(folder, 1);
    // _exit leaves out the exit handlers and buffered output the child inherited from the test
    // program, which would otherwise run or print twice.
    _exit(write(pipes[1], &damaged, sizeof damaged) == sizeof damaged ? 0 : 1);
  }
  int damaged = WriteAndReadBack(folder, 0);
  int theirs = 0;
  // Without a child nothing is read, and its hundred files count as damaged, so a failed fork
  // cannot pass for a good result.
  if (other < 0 || read(pipes[0], &theirs, sizeof theirs) != sizeof theirs) theirs = 100;
  if (other > 0) waitpid(other, nullptr, 0);
  close(pipes[0]);
  close(pipes[1]);
  return damaged + theirs;
}

void TempOnDisk::SetUp() {
  OnDisk::SetUp();
  POSIX_ONLY("FUSE");
  const std::string why = MountDisk(GetParam(), "temp");
  if (!why.empty()) GTEST_SKIP() << why;
}

// FAT keeps modification times in steps of two seconds, so an odd time is expected back one second
// earlier: 7 becomes 6, while 6 stays 6.
std::int64_t KeptBy(const DiskKind& kind, std::int64_t time) {
  return kind.fat ? time - time % 2 : time;
}

std::string OnDisk::MountDisk(const DiskKind& kind, const std::string& relative) {
  if (geteuid() != 0) return "mounting a disk needs root";
  if (!Exists("/dev/fuse")) return "this machine has no /dev/fuse";
  if (!Have("fusermount")) return "fusermount is not installed (fuse3)";
  const std::string where = Path(relative);
  if (!Exists(where)) MakeDir(relative);
  const std::string name = kind.name;
  if (name == "Sshfs") {
    for (const char* tool : {"sshfs", "ssh-keygen", "/usr/sbin/sshd"}) {
      if (!Have(tool)) return std::string(tool) + " is not installed (sshfs, openssh-server)";
    }
    // An sshd of the case's own: its host key and the user's key made here,
    // on a free port of 127.0.0.1 only, serving the folder served/.
    const std::string keys = Path("ssh-" + relative);
    MakeDir("ssh-" + relative);
    MakeDir("served-" + relative);
    if (!Sh("ssh-keygen -q -t ed25519 -N '' -f " + keys + "/host && ssh-keygen -q -t ed25519 "
            "-N '' -f " + keys + "/user && cp " + keys + "/user.pub " + keys + "/authorized")) {
      return "ssh-keygen cannot make a key";
    }
    const int port = FreePort();
    if (port < 0) return "no free port on 127.0.0.1";
    {
      // The inner block closes the stream, so the whole configuration is in the file before sshd
      // reads it.
      std::ofstream config(keys + "/sshd_config");
      config << "ListenAddress 127.0.0.1:" << port << "\nHostKey " << keys << "/host\n"
             << "AuthorizedKeysFile " << keys << "/authorized\nPermitRootLogin prohibit-password\n"
             << "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
             << "StrictModes no\nPidFile none\nSubsystem sftp internal-sftp\n";
    }
    Sh("mkdir -p /run/sshd");  // its privilege separation folder
    const pid_t sshd = fork();
    if (sshd == 0) {
      const int log = open((keys + "/sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (log >= 0) dup2(log, 2);  // its log away from the case's output
      // Descriptors inherited from the test program would otherwise stay open as long as sshd
      // lives, and whoever reads the other end of a pipe would wait for its end. The log stays
      // open as descriptor 2.
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      // With -D sshd stays in the foreground, so the forked pid is the server itself, the one
      // TearDown signals and waits for; -e sends its log to descriptor 2.
      execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", (keys + "/sshd_config").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    if (sshd < 0) return "cannot start sshd";
    // Noted before the first mount attempt, so that the server is stopped even when sshfs never
    // succeeds.
    sshds_.push_back(sshd);
    // sshd listens within a moment; sshfs is tried until it does.
    const std::string mount = "sshfs -p " + std::to_string(port) + " -o IdentityFile=" + keys +
                              "/user,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,"
                              "BatchMode=yes root@127.0.0.1:" + Path("served-" + relative) + " " +
                              where;
    // Fifty tries with a tenth of a second between them: about five seconds of waiting, besides
    // the time the tries take.
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (Sh(mount)) {
        mounts_.push_back(where);
        return "";
      }
      usleep(100000);
    }
    return "sshfs cannot mount the folder of an sshd on 127.0.0.1";
  }
  const std::string image = Path(relative + ".img");
  std::string format;
  std::string mount;
  if (name == "Ext4") {
    format = "mkfs.ext4 -q -F";
    mount = "mount -t ext4";
  } else if (name == "ExFat") {
    format = "mkfs.exfat";
    mount = "mount.exfat-fuse";
  } else if (name == "Fat") {
    format = "mkfs.fat -F 32";
    mount = "fusefat -o rw+";
  } else {
    format = "mkfs.ntfs -F -Q";
    mount = "ntfs-3g";
  }
  // The first word of each command is the tool to look for: "mkfs.fat -F 32" gives mkfs.fat.
  for (const std::string& tool : {format.substr(0, format.find(' ')),
                                  mount.substr(0, mount.find(' ')), std::string("losetup")}) {
    if (!Have(tool)) return tool + " is not installed (exfatprogs exfat-fuse fusefat dosfstools ntfs-3g)";
  }
  if (!Sh("truncate -s 64M " + image + " && " + format + " " + image)) {
    return format + " cannot make the disk";
  }
  // Sh only tells whether the command succeeded, so the device name that losetup prints goes
  // through a file; its newline is cut off below, as the name becomes part of a command.
  if (!Sh("losetup -f --show " + image + " > " + image + ".loop")) {
    return "this machine has no loop device to spare";
  }
  std::string loop = ReadAll(image + ".loop");
  loop.erase(loop.find_last_not_of('\n') + 1);
  // Noted before mounting, so that the device is released even if the mount fails.
  loops_.push_back(loop);
  if (!Sh(mount + " " + loop + " " + where)) return mount + " cannot mount the disk";
  mounts_.push_back(where);
  return "";
}

// The order matters: a loop device is in use until its file system is unmounted, and sshfs needs
// its sshd until then. GoogleTest also calls this after a skip in SetUp, when some of the lists
// may be empty.
void OnDisk::TearDown() {
  // A mount still busy for a moment (its program finishing a request) is
  // tried again, and at last detached.
  for (auto mount = mounts_.rbegin(); mount != mounts_.rend(); ++mount) {
    bool unmounted = false;
    for (int attempt = 0; attempt < 50 && !unmounted; ++attempt) {
      // fusermount undoes the FUSE mounts; umount is there for what it refuses, such as ext4,
      // which the kernel mounts itself.
      unmounted = Sh("fusermount -u -q " + *mount + " 2>/dev/null") || Sh("umount " + *mount);
      if (!unmounted) usleep(100000);
    }
    if (!unmounted) Sh("umount -l " + *mount);
  }
  for (const std::string& loop : loops_) Sh("losetup -d " + loop);
  for (const int sshd : sshds_) {
    kill(sshd, SIGTERM);
    waitpid(sshd, nullptr, 0);
  }
  Faults::TearDown();
}
