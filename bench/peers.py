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
# its source: on the fast disk each copy's own pages dropped first (GNU dd's
# nocache, no root needed); on the slow disks the whole page cache dropped
# (root, as the slow disks are), so the card is read again too, as a user's
# `cmp` after a `sync` and `echo 1 > drop_caches` would.
VERIFY_EACH = ('for copy in "$2"/*; do cmp -s "$copy" "$1/${copy##*/}" || '
               '{ echo "$copy differs" >&2; exit 1; }; done')
CP_VERIFY = {
    "fast": 'cp -p -r "$1/." "$2/" && sync -f "$2" && '
            'for copy in "$2"/*; do dd if="$copy" iflag=nocache count=0 status=none || exit 1; '
            'done && ' + VERIFY_EACH,
    "slow": 'cp -p -r "$1/." "$2/" && sync -f "$2" && echo 1 > /proc/sys/vm/drop_caches && '
            + VERIFY_EACH,
}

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
    {"name": "cp+verify",
     "title": "cp -p, sync -f, then each copy read back uncached and compared (cmp)",
     "short": "(cp, sync, read back, cmp)", "durable": True, "verified": True,
     "ratio": "tolvex/peer", "sections": ["sets", "slow"],
     "argv": lambda program, source, destination, disk: [
         "sh", "-c", CP_VERIFY[disk], "sh", source, destination]},
    {"name": "cp+fsync each",
     "title": "cp --preserve=timestamps of each file, then sync of that file (an fsync each)",
     "short": "(cp, fsync each)", "durable": True, "verified": False, "ratio": "tolvex/peer",
     "sections": ["disks"],
     "argv": lambda program, source, destination, disk: [
         "sh", "-c", 'for file in "$1"/*; do cp --preserve=timestamps "$file" "$2/" && '
         'sync "$2/${file##*/}" || '
         'exit 1; done', "sh", source, destination]},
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
