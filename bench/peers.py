"""The programs bench/run times beside Tolvex, in one table: a peer is added
here alone, and bench/run times it and bench/report.py reports and draws it
in each section its entry names.

Each peer:
  name      its name in the tables and in docs/benchmarks.json
  title     its title in the plots
  short     its name in a ratio's heading
  durable   whether every copy is on stable storage when it ends
  verified  whether it reads its copies back and compares them with their
            sources before it ends
  ratio     how the report sets it against Tolvex: "tolvex/peer" (Tolvex's
            time as a share of the peer's) or "peer/tolvex"
  sections  where it is timed: "sets" and "scaling" on the fast disk,
            "slow" (the card reader to the USB disk), "disks" (the disks a
            user plugs in)
  argv      its command: argv(program, source, destination, disk), disk
            "fast", "slow" or "disks"
  not on    the kinds of the disks a user plugs in (bench/machine.py's
            DESTINATIONS) where it cannot run, if any
"""


def cp_sync(source, destination):
    # sync -f: the destination's whole file system, as Tolvex's batches do
    return ["sh", "-c", 'cp --preserve=timestamps -r "$1/." "$2/" && exec sync -f "$2"', "sh",
            source, destination]


# cp -p, sync -f, then each copy read back from the disk and compared with
# its source, the whole page cache dropped first (root, as the slow disks
# are), so the card is read again too, as a user's `cmp` after a `sync` and
# `echo 1 > drop_caches` would.
VERIFY_EACH = ('for copy in "$2"/*; do cmp -s "$copy" "$1/${copy##*/}" || '
               '{ echo "$copy differs" >&2; exit 1; }; done')
CP_VERIFY = ('cp -p -r "$1/." "$2/" && sync -f "$2" && echo 1 > /proc/sys/vm/drop_caches && '
             + VERIFY_EACH)

# Python, one process for all the files, each step as plain as it comes.
# The verified floor's read-back: every copy, flushed, has its pages
# dropped (they are clean, so they go) and is read whole from its disk.
READ_BACK = ("import os, sys\n"
             "for name in os.listdir(sys.argv[1]):\n"
             "    fd = os.open(os.path.join(sys.argv[1], name), os.O_RDONLY)\n"
             "    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)\n"
             "    while os.read(fd, 1 << 20):\n"
             "        pass\n"
             "    os.close(fd)\n")
# The floor of a disk a user plugs in: the same bytes written through the
# mount, a file at a time, with one fsync each and nothing else (no times,
# no rename, no read-back).
WRITE_EACH = ("import os, sys\n"
              "for name in sorted(os.listdir(sys.argv[1])):\n"
              "    if name.startswith('.'):\n"
              "        continue\n"
              "    with open(os.path.join(sys.argv[1], name), 'rb') as source:\n"
              "        data = memoryview(source.read())\n"
              "    fd = os.open(os.path.join(sys.argv[2], name), os.O_WRONLY | os.O_CREAT | os.O_EXCL,"
              " 0o644)\n"
              "    while data:\n"
              "        data = data[os.write(fd, data[:1 << 20]):]\n"
              "    os.fsync(fd)\n"
              "    os.close(fd)\n")

PEERS = [
    {"name": "tolvex", "title": "tolvex (durable)", "short": "Tolvex",
     "durable": True, "verified": False, "ratio": None,
     "sections": ["sets", "scaling", "slow", "disks"],
     "argv": lambda program, source, destination, disk: [program, source, destination]},
    {"name": "cp+sync", "title": "cp --preserve=timestamps, then sync -f",
     "short": "(cp, then sync)", "durable": True, "verified": False, "ratio": "tolvex/peer",
     "sections": ["sets", "scaling", "slow", "disks"],
     "argv": lambda program, source, destination, disk: cp_sync(source, destination)},
    {"name": "rsync --fsync", "title": "rsync -rt --fsync", "short": "rsync --fsync",
     "durable": True, "verified": False, "ratio": "peer/tolvex",
     "sections": ["sets", "slow", "disks"],
     # fusefat makes no mode, and rsync fails every file it cannot give one
     "not on": ["fat"],
     "argv": lambda program, source, destination, disk: [
         "rsync", "-rt", "--fsync", source + "/", destination + "/"]},
    {"name": "verified floor",
     "title": "cp -p, sync -f, then every copy read back with its pages dropped (the verified floor)",
     "short": "the verified floor", "durable": True, "verified": True,
     "ratio": "tolvex/peer", "sections": ["sets"],
     "argv": lambda program, source, destination, disk: [
         "sh", "-c", 'cp -p -r "$1/." "$2/" && sync -f "$2" && exec python3 -c "$3" "$2"', "sh",
         source, destination, READ_BACK]},
    {"name": "cp+verify",
     "title": "cp -p, sync -f, drop the page cache, then cmp each copy with its source",
     "short": "(cp, sync, drop, cmp)", "durable": True, "verified": True,
     "ratio": "tolvex/peer", "sections": ["slow"],
     "argv": lambda program, source, destination, disk: [
         "sh", "-c", CP_VERIFY, "sh", source, destination]},
    {"name": "write floor",
     "title": "the same bytes written through the mount, an fsync each and nothing else",
     "short": "the write floor", "durable": True, "verified": False, "ratio": "tolvex/peer",
     "sections": ["disks"],
     "argv": lambda program, source, destination, disk: [
         "python3", "-c", WRITE_EACH, source, destination]},
    {"name": "cp", "title": "cp --preserve=timestamps (not durable)", "short": "plain cp",
     "durable": False, "verified": False, "ratio": "tolvex/peer", "sections": ["sets", "slow"],
     "argv": lambda program, source, destination, disk: [
         "cp", "--preserve=timestamps", "-r", source + "/.", destination + "/"]},
    {"name": "exiftool", "title": "exiftool -o, renaming by date (not durable)",
     "short": "exiftool", "durable": False, "verified": False, "ratio": "peer/tolvex",
     "sections": ["sets"],
     "argv": lambda program, source, destination, disk: [
         "exiftool", "-q", "-q", "-o", destination + "/", "-FileName<FileModifyDate", "-d",
         "%Y%m%d%H%M%S.%%e", "-ext", "jpg", source + "/"]},
]
PEER = {peer["name"]: peer for peer in PEERS}
TITLES = {peer["name"]: peer["title"] for peer in PEERS}


def timed_in(section):
    """The names of the peers timed in `section`, Tolvex first, in the
    table's order."""
    return [peer["name"] for peer in PEERS if section in peer["sections"]]


NAMES = timed_in("sets")
SCALING_TOOLS = timed_in("scaling")
SLOW_TOOLS = timed_in("slow")
DISK_TOOLS = timed_in("disks")


def command(name, program, source, destination, disk="fast"):
    return PEER[name]["argv"](program, source, destination, disk)


def against_tolvex(name, tolvex, peer):
    """The ratio the report gives `name`, from Tolvex's time and the peer's."""
    return tolvex / peer if PEER[name]["ratio"] == "tolvex/peer" else peer / tolvex


def ratio_heading(name):
    short = PEER[name]["short"]
    return f"Tolvex / {short}" if PEER[name]["ratio"] == "tolvex/peer" else f"{short} / Tolvex"
