"""The machine bench/run measures on, as root: the fast disk (ext4, or xfs,
on a loop device of its own), the slow disks (a card reader
and a USB disk, two loop devices throttled by the block I/O controller),
the disks a user plugs in (exFAT and NTFS images on loop devices through
their FUSE programs, a network folder through sshfs to an sshd of the run's
own), and the page cache dropped. Each set-up says why it cannot be had
here, or makes its disks and takes them down again; nothing here measures.
"""

import os
import shutil
import socket
import subprocess
import time

MB = 1000 * 1000

# The card reader and the USB disk, in bytes a second: the card is read at
# CARD_READ; the USB disk is written at USB_WRITE and read back at
# USB_READ (a verified copy reads its copies back).
CARD_READ = 40 * MB
USB_WRITE = 30 * MB
USB_READ = 60 * MB


# --- The slow disks: a card reader and a USB disk ---------------------------

def slow_disks_missing():
    """Why the slow disks cannot be had here, or None."""
    if os.geteuid() != 0:
        return "loop devices and the block I/O controller need root"
    for tool in ["losetup", "mkfs.ext4", "mount", "umount"]:
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    if not (os.path.exists("/sys/fs/cgroup/blkio/blkio.throttle.read_bps_device")
            or os.path.exists("/sys/fs/cgroup/cgroup.controllers")):
        return "this system has no block I/O controller"
    return None


def sh(*argv):
    return subprocess.run(list(argv), check=True, capture_output=True, text=True).stdout.strip()


V1_THROTTLES = "/sys/fs/cgroup/blkio/blkio.throttle."


def unthrottle(device):
    """No throttle of cgroup v1's root on `device` (MAJOR:MINOR): a loop
    device bench/run makes may bear the number of one a killed run left
    throttled."""
    if not os.path.exists(V1_THROTTLES + "read_bps_device"):
        return
    for name in ["read_bps_device", "write_bps_device", "read_iops_device", "write_iops_device"]:
        with open(V1_THROTTLES + name, "w") as out:
            out.write(f"{device} 0")


def device_of(loop):
    number = os.stat(loop).st_rdev
    return f"{os.major(number)}:{os.minor(number)}"


# --- The fast disk: a file system on a loop device of its own ---------------

FAST_FORMATS = {"ext4": ["mkfs.ext4", "-q", "-F"], "xfs": ["mkfs.xfs", "-q", "-f"]}


def fast_disk_missing(kind="ext4"):
    """Why the fast disk of `kind` cannot be had here, or None: then the sets
    are copied into the work folder itself."""
    if os.geteuid() != 0:
        return "loop devices need root"
    for tool in ["losetup", FAST_FORMATS[kind][0], "mount", "umount"]:
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    return None


class FastDisk:
    """A file system of `kind` (ext4, xfs) in an image of `size` bytes in the
    work folder, on a loop device, mounted at `folder`, at the loop device's
    own pace (its image's writes reach the machine's disk at its flushes).
    close() takes it down and removes the image."""

    def __init__(self, work, kind, size):
        self.image = os.path.join(work, f"fast-{kind}.img")
        self.folder = os.path.join(work, f"fast-{kind}")
        self.loop, self.mounted = None, False
        with open(self.image, "wb") as out:
            out.truncate(size)
        try:
            sh(*FAST_FORMATS[kind], self.image)
            self.loop = sh("losetup", "-f", "--show", self.image)
            unthrottle(device_of(self.loop))
            os.makedirs(self.folder, exist_ok=True)
            sh("mount", self.loop, self.folder)
            self.mounted = True
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.mounted:
            subprocess.run(["umount", self.folder], check=False)
        if self.loop is not None:
            subprocess.run(["losetup", "-d", self.loop], check=False)
        self.mounted, self.loop = False, None
        if os.path.exists(self.image):
            os.remove(self.image)


class SlowDisks:
    """Two ext4 file systems on loop devices: the card, read-limited to
    CARD_READ, and the USB disk, write-limited to USB_WRITE (and to some
    write operations a second where a row asks) and read-limited to
    USB_READ, with cgroup v1's blkio throttles at its root, which also hold
    the kernel's write-back, or cgroup v2's io.max for a cgroup the timed
    commands run in."""

    def __init__(self, work, card_bytes, usb_bytes):
        self.work = work
        self.mounts, self.loops = [], []
        self.v1 = os.path.exists("/sys/fs/cgroup/blkio/blkio.throttle.read_bps_device")
        self.group = None
        self.card = self.disk("card", card_bytes)
        self.usb = self.disk("usb", usb_bytes)

    def disk(self, name, size):
        image = os.path.join(self.work, name + ".img")
        folder = os.path.join(self.work, name)
        with open(image, "wb") as out:
            out.truncate(size)
        sh("mkfs.ext4", "-q", "-F", image)
        loop = sh("losetup", "-f", "--show", image)
        self.loops.append(loop)
        unthrottle(device_of(loop))
        os.makedirs(folder, exist_ok=True)
        sh("mount", loop, folder)
        self.mounts.append(folder)
        return {"folder": folder, "device": device_of(loop)}

    def throttle(self, read_bps, write_bps, write_iops, usb_read_bps=0):
        """The card's reads, the USB disk's writes and reads; 0 for none."""
        card, usb = self.card["device"], self.usb["device"]
        if self.v1:
            for name, rule in [("read_bps_device", f"{card} {read_bps}"),
                               ("read_bps_device", f"{usb} {usb_read_bps}"),
                               ("write_bps_device", f"{usb} {write_bps}"),
                               ("write_iops_device", f"{usb} {write_iops}")]:
                with open(V1_THROTTLES + name, "w") as out:
                    out.write(rule)
            return
        if self.group is None:
            with open("/sys/fs/cgroup/cgroup.subtree_control", "w") as out:
                out.write("+io")
            self.group = "/sys/fs/cgroup/tolvex-bench"
            os.makedirs(self.group, exist_ok=True)
        limit = lambda value: value if value else "max"
        with open(self.group + "/io.max", "w") as out:
            out.write(f"{card} rbps={limit(read_bps)}\n")
        with open(self.group + "/io.max", "w") as out:
            out.write(f"{usb} rbps={limit(usb_read_bps)} wbps={limit(write_bps)}"
                      f" wiops={limit(write_iops)}\n")

    def enter(self):
        """In a timed command's child: under cgroup v2, into the throttled
        cgroup."""
        if self.group is not None:
            with open(self.group + "/cgroup.procs", "w") as out:
                out.write(str(os.getpid()))

    def close(self):
        self.throttle(0, 0, 0, 0)
        for folder in reversed(self.mounts):
            subprocess.run(["umount", folder], check=False)
        for loop in self.loops:
            subprocess.run(["losetup", "-d", loop], check=False)
        if self.group is not None:
            os.rmdir(self.group)


def uncached(destination):
    """An empty destination on a disk that has written everything, and no
    page of the card left in memory: every run reads the card."""
    shutil.rmtree(destination, ignore_errors=True)
    os.makedirs(destination)
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as out:
        out.write("3\n")


# --- The disks a user plugs in: exFAT, FAT32, NTFS and a network folder -----

# Each destination: its name in the table, what it needs, and how it is made.
DESTINATIONS = [("exFAT (exfat-fuse)", "exfat"), ("FAT32 (fusefat)", "fat"),
                ("NTFS (ntfs-3g)", "ntfs"), ("sshfs to 127.0.0.1", "sshfs")]
DISK_PACKAGES = "exfatprogs exfat-fuse fusefat dosfstools ntfs-3g sshfs openssh-server fuse3"


def fuse_disks_missing():
    """Why no FUSE disk can be had here, or None."""
    if os.geteuid() != 0:
        return "loop devices and FUSE mounts need root"
    if not os.path.exists("/dev/fuse"):
        return "this machine has no /dev/fuse"
    if shutil.which("fusermount") is None and shutil.which("fusermount3") is None:
        return "fusermount is not installed (fuse3)"
    return None


def free_port():
    """A TCP port of 127.0.0.1 that nothing listens on now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def quietly(*argv):
    return subprocess.run(list(argv), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, check=False).returncode == 0


class FuseDisk:
    """One destination a user plugs in, mounted under the work folder: an
    exFAT, FAT32 or NTFS image on a loop device through its FUSE program, or a
    folder of an sshd of this run's own (a key made for it, 127.0.0.1 only)
    through sshfs. mount() says why it cannot be had, or None; close()
    unmounts it and ends what it started."""

    def __init__(self, work, kind, size):
        self.work, self.kind, self.size = work, kind, size
        self.folder = os.path.join(work, f"disk-{kind}")
        self.image = self.folder + ".img"
        self.mounted, self.loop, self.sshd = False, None, None

    def mount(self):
        os.makedirs(self.folder, exist_ok=True)
        if self.kind == "sshfs":
            return self.mount_sshfs()
        format_argv, mount_argv = {"exfat": (["mkfs.exfat"], ["mount.exfat-fuse"]),
                                   "fat": (["mkfs.fat", "-F", "32"], ["fusefat", "-o", "rw+"]),
                                   "ntfs": (["mkfs.ntfs", "-F", "-Q"], ["ntfs-3g"])}[self.kind]
        mount_tool = mount_argv[0]
        for tool in [format_argv[0], mount_tool, "losetup"]:
            if shutil.which(tool) is None:
                return f"{tool} is not installed ({DISK_PACKAGES})"
        with open(self.image, "wb") as out:
            out.truncate(self.size)
        if not quietly(*format_argv, self.image):
            return f"{format_argv[0]} cannot make the disk"
        found = subprocess.run(["losetup", "-f", "--show", self.image], capture_output=True,
                               text=True)
        if found.returncode != 0:
            return "this machine has no loop device to spare"
        self.loop = found.stdout.strip()
        unthrottle(device_of(self.loop))
        if not quietly(*mount_argv, self.loop, self.folder):
            return f"{mount_tool} cannot mount the disk"
        self.mounted = True
        return None

    def mount_sshfs(self):
        for tool in ["sshfs", "ssh-keygen", "/usr/sbin/sshd"]:
            if shutil.which(tool) is None:
                return f"{tool} is not installed ({DISK_PACKAGES})"
        keys = os.path.join(self.work, "ssh")
        served = os.path.join(self.work, "served")
        shutil.rmtree(keys, ignore_errors=True)
        os.makedirs(keys)
        os.makedirs(served, exist_ok=True)
        for name in ["host", "user"]:
            if not quietly("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                           os.path.join(keys, name)):
                return "ssh-keygen cannot make a key"
        shutil.copy(os.path.join(keys, "user.pub"), os.path.join(keys, "authorized"))
        port = free_port()
        config = os.path.join(keys, "sshd_config")
        with open(config, "w") as out:
            out.write(f"ListenAddress 127.0.0.1:{port}\nHostKey {keys}/host\n"
                      f"AuthorizedKeysFile {keys}/authorized\nPermitRootLogin prohibit-password\n"
                      "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
                      "StrictModes no\nPidFile none\nSubsystem sftp internal-sftp\n")
        os.makedirs("/run/sshd", exist_ok=True)  # its privilege separation folder
        with open(os.path.join(keys, "sshd.log"), "w") as log:
            self.sshd = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", config],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=log)
        # sshd listens within a moment; sshfs is tried until it does.
        mount = ["sshfs", "-p", str(port), "-o",
                 f"IdentityFile={keys}/user,StrictHostKeyChecking=no,"
                 "UserKnownHostsFile=/dev/null,BatchMode=yes",
                 f"root@127.0.0.1:{served}", self.folder]
        for _ in range(50):
            if quietly(*mount):
                self.mounted = True
                return None
            time.sleep(0.1)
        return "sshfs cannot mount the folder of an sshd on 127.0.0.1"

    def close(self):
        # A mount still busy for a moment (its program finishing a request)
        # is tried again, and at last detached.
        if self.mounted:
            for _ in range(50):
                if quietly("fusermount", "-u", self.folder):
                    break
                time.sleep(0.1)
            else:
                quietly("umount", "-l", self.folder)
        if self.loop is not None:
            quietly("losetup", "-d", self.loop)
        if self.sshd is not None:
            self.sshd.terminate()
            self.sshd.wait()
        for path in [self.image, os.path.join(self.work, "ssh"),
                     os.path.join(self.work, "served")]:
            if os.path.isdir(path):
                shutil.rmtree(path, ignore_errors=True)
            elif os.path.exists(path):
                os.remove(path)
