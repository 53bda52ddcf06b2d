#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "complete_copy.h"
#include "platform/mount_info.h"
#include "platform/platform.h"
#include "posix_fixture.h"
#include "zones.h"

using namespace tolvex;  // NOLINT(google-build-using-namespace)

namespace {

class PlatformTest : public TempDirTest {
 protected:
  // The names ListFirst and ListNext give for `names` in the test's folder,
  // sorted; the listing ends with kEnd, never with a failure.
  std::vector<std::string> Listed(const std::string& names) const {
    std::vector<std::string> listed;
    Listing* listing = nullptr;
    SourceEntry entry;
    if (ListFirst(SearchPattern{root_, names}, &listing, &entry) == Status::kOk) {
      Status next = Status::kOk;
      do {
        listed.push_back(entry.name);
      } while ((next = ListNext(listing, &entry)) == Status::kOk);
      EXPECT_EQ(next, Status::kEnd) << names;
      ListClose(listing);
    }
    std::sort(listed.begin(), listed.end());
    return listed;
  }

  SourceEntry EntryNamed(const std::string& name) const {
    Listing* listing = nullptr;
    SourceEntry entry;
    EXPECT_EQ(ListFirst(SearchPattern{root_, name}, &listing, &entry), Status::kOk) << name;
    if (listing != nullptr) ListClose(listing);
    return entry;
  }
};

using Names = std::vector<std::string>;

TEST_F(PlatformTest, ListingMatchesWildcardsIgnoringCase) {
  for (const char* file :
       {"a.jpg", "B.JPG", "c.jpeg", ".jpg", "d.jpg.txt", "e.JpG", "f..jpg", "noext"}) {
    MakeFile(file, "x", 0);
  }
  MakeDir("g.jpg");
  MakeLink("h.jpg", "nowhere");
  struct Case {
    const char* names;
    Names expected;
  };
  // names pattern -> entries listed
  const Case cases[] = {
      {"*.jpg", {".jpg", "B.JPG", "a.jpg", "e.JpG", "f..jpg", "g.jpg", "h.jpg"}},
      {"*.JPG", {".jpg", "B.JPG", "a.jpg", "e.JpG", "f..jpg", "g.jpg", "h.jpg"}},
      {"*..jpg", {"f..jpg"}},
      {"*.jp?g", {"c.jpeg"}},
      {"*.j*",
       {".jpg", "B.JPG", "a.jpg", "c.jpeg", "d.jpg.txt", "e.JpG", "f..jpg", "g.jpg", "h.jpg"}},
      {"*.txt", {"d.jpg.txt"}},
      {"*.jp", {}},
      {"*.", {".", ".."}},
      {"*.jpg/..", {}},  // a separator never matches a name
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Listed(c.names), c.expected) << c.names;
  }
}

// A folder that is there and holds no match ends its listing at once; one
// that is not there (or a file named as a folder) is told apart.
TEST_F(PlatformTest, ListingTellsAMissingFolderFromOneWithoutAMatch) {
  MakeFile("notes.txt", "x", 0);
  struct Case {
    std::string folder;
    const char* names;
    Status expected;
  };
  // folder, names -> status
  const Case cases[] = {
      {Path("missing/"), "*.jpg", Status::kNotFound},
      {Path("notes.txt/"), "*.jpg", Status::kNotFound},
      {root_, "*.jpg", Status::kEnd},
      {root_, "*.jpg/..", Status::kEnd},
  };
  for (const Case& c : cases) {
    Listing* listing = nullptr;
    SourceEntry entry;
    EXPECT_EQ(ListFirst(SearchPattern{c.folder, c.names}, &listing, &entry), c.expected)
        << c.folder << c.names;
  }
}

// What the run takes from an entry: its modification time to the second,
// or the mark that it has none to give; a folder is listed like a file and
// refuses only its opening, which gives a file's size.
TEST_F(PlatformTest, EntriesCarryTheModificationTimeOrSayTheyHaveNone) {
  const std::int64_t mtime = UtcTime(2040, 2, 29, 12, 0, 1);  // past 32-bit time
  MakeFile("pic.jpg", std::string(40000, 'p'), mtime, 999999999);
  MakeDir("folder.jpg");
  MakeLink("dangling.jpg", "nowhere");
  MakeFile("old.jpg", "x", -100);

  const SourceEntry file = EntryNamed("pic.jpg");
  EXPECT_TRUE(file.described);
  EXPECT_EQ(file.lastWriteTime, mtime);  // the fraction is dropped
  std::FILE* opened = nullptr;
  std::uint64_t size = 0;
  ASSERT_EQ(OpenForReading(Path("pic.jpg"), &opened, &size), Status::kOk);
  std::fclose(opened);
  EXPECT_EQ(size, 40000u);

  EXPECT_TRUE(EntryNamed("folder.jpg").described);
  EXPECT_EQ(OpenForReading(Path("folder.jpg"), &opened, &size), Status::kNotAFile);
  const SourceEntry dangling = EntryNamed("dangling.jpg");
  EXPECT_FALSE(dangling.described);
  EXPECT_LT(dangling.lastWriteTime, 0);
  const SourceEntry old = EntryNamed("old.jpg");
  EXPECT_TRUE(old.described);
  EXPECT_LT(old.lastWriteTime, 0);
}

TEST_F(PlatformTest, OnlyRegularFilesOpenForReading) {
  MakeFile("file.jpg", "content", 0);
  MakeDir("folder.jpg");
  MakeFifo("fifo.jpg");
  MakeLink("dangling.jpg", "nowhere");
  MakeLink("link.jpg", "file.jpg");
  struct Case {
    const char* name;
    Status expected;
  };
  // name -> status of opening it
  const Case cases[] = {
      {"file.jpg", Status::kOk},          {"link.jpg", Status::kOk},
      {"folder.jpg", Status::kNotAFile},  {"fifo.jpg", Status::kNotAFile},
      {"missing.jpg", Status::kNotFound}, {"dangling.jpg", Status::kNotFound},
  };
  for (const Case& c : cases) {
    std::FILE* file = nullptr;
    EXPECT_EQ(OpenForReading(Path(c.name), &file), c.expected) << c.name;
    if (file != nullptr) std::fclose(file);
  }
}

// Only a regular file can bear a copy: whatever else bears a name, links
// not followed, is told apart from it.
TEST_F(PlatformTest, LookingUpANameFindsAnythingThatBearsItAndTellsARegularFile) {
  MakeFile("file.jpg", "keep", 0);
  MakeLink("link.jpg", "file.jpg");
  MakeDir("folder.jpg");
  MakeFifo("fifo.jpg");
  MakeLink("dangling.jpg", "target");
  struct Case {
    const char* name;
    Status expected;
  };
  // name -> what the look-up finds
  const Case cases[] = {
      {"free.jpg", Status::kNotFound},   {"missing/free.jpg", Status::kNotFound},
      {"file.jpg", Status::kExists},       {"link.jpg", Status::kNotAFile},
      {"folder.jpg", Status::kNotAFile},   {"fifo.jpg", Status::kNotAFile},
      {"dangling.jpg", Status::kNotAFile}, {"file.jpg/free.jpg", Status::kNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LookUpName(Path(c.name)), c.expected) << c.name;
  }
}

TEST_F(PlatformTest, ACopyStandsUnderItsNameOnlyWhenComplete) {
  NewCopy copy;
  ASSERT_EQ(OpenNewCopy(Path("19980714090532.jpg"), &copy), Status::kOk);
  EXPECT_EQ(std::fwrite("picture", 7, 1, copy.stream), 1u);
  // Until then it has no name, or a hidden one that no "*.ext" matches.
  const Names inTheMaking = FolderNames(root_);
  ASSERT_LE(inTheMaking.size(), 1u);
  for (const std::string& name : inTheMaking) {
    EXPECT_EQ(name.rfind('.'), 0u) << name;
  }

  ASSERT_EQ(Complete(&copy), Status::kOk);
  EXPECT_EQ(ReadAll(Path("19980714090532.jpg")), "picture");
  EXPECT_EQ(FolderNames(root_), Names{"19980714090532.jpg"});
}

// A flushed copy reads back whole, in pieces of its room at most (its end
// a short one), and a read-back stopped by its taker says so; the copy
// keeps its times and still gets its name.
TEST_F(PlatformTest, AFlushedCopyReadsBackWholeAndStillGetsItsName) {
  const std::string content = Picture(200001, 7);
  const std::int64_t time = UtcTime(1998, 7, 14, 9, 5, 32);
  NewCopy copy;
  ASSERT_EQ(OpenNewCopy(Path("19980714090532.jpg"), &copy), Status::kOk);
  ASSERT_EQ(WriteToCopy(copy.stream, content.data(), content.size()), Status::kOk);
  ASSERT_EQ(SetFileTimes(copy.stream, time, time), Status::kOk);
  std::vector<Status> durable;
  SyncNewCopies({&copy}, &durable);
  ASSERT_EQ(durable[0], Status::kOk);

  ReadBackTaken whole;
  whole.length = content.size();
  ASSERT_EQ(ReadBackInto(&copy, &whole), Status::kOk);
  EXPECT_TRUE(whole.bytes == content) << whole.bytes.size() << " bytes read back";
  EXPECT_EQ(whole.largest, std::size_t{64} << 10);
  ReadBackTaken stopped;
  stopped.length = content.size();
  stopped.stopAfter = 1;
  EXPECT_NE(ReadBackInto(&copy, &stopped), Status::kOk);
  EXPECT_EQ(stopped.pieces, 1);

  ASSERT_EQ(NameNewCopy(&copy), Status::kOk);
  EXPECT_EQ(TimesOf(Path("19980714090532.jpg")).accessSeconds, time);
  EXPECT_EQ(TimesOf(Path("19980714090532.jpg")).modificationSeconds, time);
  EXPECT_TRUE(ReadAll(Path("19980714090532.jpg")) == content);
}

// Copies read back together through a room of a MiB (several reads at the
// disk at once where the system gives a ring of them, else one after the
// other): each copy's bytes whole and in order, whatever its length against
// the reads' (a byte, a page, a read of 128 KiB and a byte past it, a
// thousand pages, several MiB), a copy whose file holds more than was
// written to it one byte more; each piece a read's at most. A stop after a
// few pieces leaves every copy not read to its end failed, and those read
// whole as they are.
TEST_F(PlatformTest, CopiesReadBackTogetherComeBackEachWholeAndInOrder) {
  const std::vector<std::size_t> sizes = {1,      4096,    40000,  131072,
                                          131073, 4096000, 3145728, 700001};
  std::vector<std::string> contents;
  std::vector<NewCopy> copies(sizes.size());
  std::vector<NewCopy*> flushed;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    contents.push_back(Picture(sizes[i], static_cast<unsigned>(i)));
    ASSERT_EQ(OpenNewCopy(Path(std::to_string(i) + ".jpg"), &copies[i]), Status::kOk);
    ASSERT_EQ(WriteToCopy(copies[i].stream, contents[i].data(), contents[i].size()), Status::kOk);
    flushed.push_back(&copies[i]);
  }
  std::vector<Status> durable;
  SyncNewCopies(flushed, &durable);
  ASSERT_EQ(durable, std::vector<Status>(sizes.size(), Status::kOk));
  struct alignas(kReadBackAlignment) Room {
    unsigned char bytes[std::size_t{1} << 20];
  };
  static Room room;
  struct Taken {
    std::vector<std::string> bytes;
    std::size_t largest = 0;
    int pieces = 0;
    int stopAfter = 0;
  };
  const auto readBack = [&](Taken* taken) {
    std::vector<CopyToReadBack> reads(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      reads[i].copy = &copies[i];
      // the last was written with more than it is to give
      reads[i].length = i + 1 == sizes.size() ? sizes[i] - 10 : sizes[i];
    }
    taken->bytes.assign(sizes.size(), "");
    ReadBackCopies(
        &reads, room.bytes, sizeof room.bytes,
        [](void* context, std::size_t copy, const unsigned char* bytes, std::size_t length) {
          auto* into = static_cast<Taken*>(context);
          into->bytes[copy].append(reinterpret_cast<const char*>(bytes), length);
          into->largest = std::max(into->largest, length);
          return ++into->pieces != into->stopAfter;
        },
        taken);
    return reads;
  };

  Taken whole;
  const std::vector<CopyToReadBack> read = readBack(&whole);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(read[i].status, Status::kOk) << sizes[i] << " bytes: " << read[i].failure;
    const std::string expected =
        i + 1 == sizes.size() ? contents[i].substr(0, sizes[i] - 9) : contents[i];
    EXPECT_TRUE(whole.bytes[i] == expected)
        << sizes[i] << " bytes: " << whole.bytes[i].size() << " read back";
  }
  EXPECT_LE(whole.largest, std::size_t{1} << 20);

  Taken stopped;
  stopped.stopAfter = 5;
  const std::vector<CopyToReadBack> cut = readBack(&stopped);
  EXPECT_EQ(stopped.pieces, 5);
  int failed = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (cut[i].status == Status::kOk) {
      EXPECT_EQ(stopped.bytes[i].size(), whole.bytes[i].size()) << sizes[i] << " bytes";
    } else {
      ++failed;
    }
  }
  EXPECT_GE(failed, 4) << "copies the stop cut short counted as read";
  for (NewCopy& copy : copies) {
    EXPECT_EQ(NameNewCopy(&copy), Status::kOk);
  }
}

// A copy that fills the ring's whole room, read back with several reads at
// the disk at once, then one on a file system kept in memory alone
// (tmpfs), read one read after the other through the same room once the
// ring's reads are all back: both whole. The room is given up only where
// the ring itself failed, never because every part of it was at the disk
// when the last reads were waited for.
TEST_F(PlatformTest, ACopyReadAloneAfterTheRingsReadsFilledTheRoomIsReadWhole) {
  struct statfs here {};
  struct statfs memory {};
  if (statfs(root_.c_str(), &here) != 0 || here.f_type == TMPFS_MAGIC ||
      statfs("/dev/shm", &memory) != 0 || memory.f_type != TMPFS_MAGIC) {
    GTEST_SKIP() << "needs the test's folder on a disk and /dev/shm on tmpfs";
  }
  char shm[] = "/dev/shm/tolvex-test-XXXXXX";
  ASSERT_NE(mkdtemp(shm), nullptr);
  const std::string paths[] = {Path("ring.jpg"), std::string(shm) + "/alone.jpg"};
  const std::string contents[] = {Picture(std::size_t{1} << 20, 1), Picture(5000, 2)};
  NewCopy copies[2];
  std::vector<NewCopy*> flushed;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(OpenNewCopy(paths[i], &copies[i]), Status::kOk);
    ASSERT_EQ(WriteToCopy(copies[i].stream, contents[i].data(), contents[i].size()), Status::kOk);
    flushed.push_back(&copies[i]);
  }
  std::vector<Status> durable;
  SyncNewCopies(flushed, &durable);
  ASSERT_EQ(durable, std::vector<Status>(2, Status::kOk));
  struct alignas(kReadBackAlignment) Room {
    unsigned char bytes[std::size_t{1} << 20];
  };
  static Room room;
  std::vector<CopyToReadBack> reads(2);
  std::string taken[2];
  for (int i = 0; i < 2; ++i) {
    reads[i].copy = &copies[i];
    reads[i].length = contents[i].size();
  }
  ReadBackCopies(
      &reads, room.bytes, sizeof room.bytes,
      [](void* context, std::size_t copy, const unsigned char* bytes, std::size_t length) {
        static_cast<std::string*>(context)[copy].append(reinterpret_cast<const char*>(bytes),
                                                        length);
        return true;
      },
      taken);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(reads[i].status, Status::kOk) << paths[i] << ": " << reads[i].failure;
    EXPECT_TRUE(taken[i] == contents[i]) << paths[i] << ": " << taken[i].size() << " read back";
    DiscardNewCopy(&copies[i]);
  }
  EXPECT_EQ(rmdir(shm), 0);
}

TEST_F(PlatformTest, CopiesInTheMakingInOneFolderStayApart) {
  NewCopy first, second, third;
  ASSERT_EQ(OpenNewCopy(Path("1.jpg"), &first), Status::kOk);
  ASSERT_EQ(OpenNewCopy(Path("2.jpg"), &second), Status::kOk);
  ASSERT_EQ(OpenNewCopy(Path("3.jpg"), &third), Status::kOk);
  std::fputs("first", first.stream);
  std::fputs("second", second.stream);
  std::fputs("third", third.stream);
  DiscardNewCopy(&third);
  ASSERT_EQ(Complete(&second), Status::kOk);
  ASSERT_EQ(Complete(&first), Status::kOk);
  EXPECT_EQ(ReadAll(Path("1.jpg")), "first");
  EXPECT_EQ(ReadAll(Path("2.jpg")), "second");
  EXPECT_EQ(FolderNames(root_).size(), 2u);

  NewCopy missing;
  EXPECT_EQ(OpenNewCopy(Path("missing/1.jpg"), &missing), Status::kNotFound);
}

TEST_F(PlatformTest, ACopyNeverTakesANameFromAnything) {
  MakeFile("file.jpg", "keep", 0);
  MakeDir("folder.jpg");
  MakeFifo("fifo.jpg");
  MakeLink("dangling.jpg", "target");
  for (const char* name : {"file.jpg", "folder.jpg", "fifo.jpg", "dangling.jpg"}) {
    NewCopy copy;
    ASSERT_EQ(OpenNewCopy(Path(name), &copy), Status::kOk) << name;
    std::fputs("new", copy.stream);
    EXPECT_EQ(Complete(&copy), Status::kExists) << name;
  }
  EXPECT_EQ(ReadAll(Path("file.jpg")), "keep");
  EXPECT_FALSE(Exists(Path("target")));
  EXPECT_EQ(FolderNames(root_).size(), 4u);
}

TEST_F(PlatformTest, SetTimesSurviveTheLastBufferedWrite) {
  const std::int64_t access = UtcTime(1998, 7, 14, 9, 5, 32);
  const std::int64_t modification = UtcTime(2040, 1, 1, 0, 0, 0);
  NewCopy copy;
  ASSERT_EQ(OpenNewCopy(Path("1.jpg"), &copy), Status::kOk);
  // A buffer of the stream's own, which the run's unbuffered copies lack,
  // so that the text is still in it when the times are set.
  static char buffer[4096];
  ASSERT_EQ(std::setvbuf(copy.stream, buffer, _IOFBF, sizeof buffer), 0);
  std::fputs("still in the stream's buffer", copy.stream);
  ASSERT_EQ(SetFileTimes(copy.stream, access, modification), Status::kOk);
  ASSERT_EQ(Complete(&copy), Status::kOk);
  const FileTimes times = TimesOf(Path("1.jpg"));
  EXPECT_EQ(times.accessSeconds, access);
  EXPECT_EQ(times.accessNanoseconds, 0);
  EXPECT_EQ(times.modificationSeconds, modification);
  EXPECT_EQ(times.modificationNanoseconds, 0);
  EXPECT_EQ(ReadAll(Path("1.jpg")), "still in the stream's buffer");
}

// The mounts as /proc/self/mountinfo lists them, the one that holds a
// folder found by its device, and the device or image a file system in
// user space was mounted from (a space in its path written as \040).
TEST(MountInfo, ReadsTheDeviceTheTypeTheSourceAndTheFileSystemsOptions) {
  struct Case {
    const char* line;
    bool read;
    unsigned long major;
    unsigned long minor;
    const char* type;
    const char* source;
    const char* options;
  };
  const Case cases[] = {
      {"36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue", true,
       98, 0, "ext3", "/dev/root", "rw,errors=continue"},
      {"50 32 8:17 / /media/card rw,nosuid,nodev,relatime shared:7 master:2 - vfat /dev/sdb1 "
       "rw,fmask=0022,dmask=0022,codepage=437,iocharset=utf8,shortname=mixed,tz=UTC,errors=remount-ro",
       true, 8, 17, "vfat", "/dev/sdb1",
       "rw,fmask=0022,dmask=0022,codepage=437,iocharset=utf8,shortname=mixed,tz=UTC,"
       "errors=remount-ro"},
      {"50 32 0:44 / /tmp/fat rw,nosuid,nodev,relatime - fuse.fusefat fusefat "
       "rw,user_id=0,group_id=0",
       true, 0, 44, "fuse.fusefat", "fusefat", "rw,user_id=0,group_id=0"},
      {"52 32 7:1 / /media/usb rw,nosuid,nodev,relatime - fuseblk /dev/loop1 "
       "rw,user_id=0,group_id=0,default_permissions,allow_other,blksize=4096",
       true, 7, 1, "fuseblk", "/dev/loop1",
       "rw,user_id=0,group_id=0,default_permissions,allow_other,blksize=4096"},
      {"53 32 0:45 / /mnt/disk rw - fuse.fusefat /home/ana/my\\040disk\\134.img rw", true, 0, 45,
       "fuse.fusefat", "/home/ana/my disk\\.img", "rw"},
      {"61 1 259:3 / /boot rw - ext4 /dev/nvme0n1p3", true, 259, 3, "ext4", "/dev/nvme0n1p3", ""},
      {"36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 ext3 /dev/root rw", false, 0, 0, "", "", ""},
      {"36 35 98 /mnt1 /mnt2 rw - ext3 /dev/root rw", false, 0, 0, "", "", ""},
      {"36 35 a:0 /mnt1 /mnt2 rw - ext3 /dev/root rw", false, 0, 0, "", "", ""},
      {"36 35 98:0 /mnt1 /mnt2 rw -", false, 0, 0, "", "", ""},
      {"", false, 0, 0, "", "", ""},
  };
  for (const Case& c : cases) {
    MountInfo mount;
    ASSERT_EQ(ReadMountInfoLine(c.line, &mount), c.read) << c.line;
    EXPECT_EQ(mount.major, c.major) << c.line;
    EXPECT_EQ(mount.minor, c.minor) << c.line;
    EXPECT_EQ(mount.type, c.type) << c.line;
    EXPECT_EQ(mount.source, c.source) << c.line;
    EXPECT_EQ(mount.superOptions, c.options) << c.line;
  }
}

// A FAT card keeps its camera's wall clock; Linux's vfat driver reads it as
// UTC and adds one offset: the mount's option, else the kernel's timezone.
// The card's own clock comes back whatever the offset and the date, so a
// picture taken at 09:05:32 in Berlin is named ...090532 on any day, as on
// Windows.
TEST(CardClock, UndoesTheOffsetOfTheMountOrTheKernelAndNamesByTheCardsClock) {
  struct Offset {
    const char* options;
    int kernelMinutesWest;
    long long offset;  // what the driver added, in seconds
  };
  const Offset offsets[] = {
      {"rw,tz=UTC,errors=remount-ro", -60, 0},
      {"rw,time_offset=120", 0, -7200},
      {"rw,time_offset=-300,codepage=437", 60, 18000},
      {"rw,codepage=437", -60, -3600},  // the kernel's zone set in a Berlin winter
      {"rw,codepage=437", -120, -7200},  // ... in a Berlin summer
      {"rw", 0, 0},                       // a hardware clock in UTC
      {"rw,time_offset=x,time_offset=", 60, 3600},
  };
  for (const Offset& o : offsets) {
    EXPECT_EQ(VfatDriverOffset(o.options, o.kernelMinutesWest), o.offset) << o.options;
  }

  setenv("TZ", kBerlin, 1);
  tzset();
  struct Picture {
    int month;  // of 1998, at 09:05:32 on the card's clock, the 14th
    const char* name;
  };
  for (const Picture& picture : {Picture{7, "19980714090532"}, Picture{1, "19980114090532"}}) {
    const CalendarTime wall = UtcTime(1998, picture.month, 14, 9, 5, 32);
    for (const Offset& o : offsets) {
      const CalendarTime driver = wall + o.offset;  // what stat gives for the file
      LocalTime fields;
      ASSERT_TRUE(LocalFields(CardClockInstant(driver, o.offset), &fields));
      char name[32];
      std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%02d", fields.year, fields.month,
                    fields.day, fields.hour, fields.minute, fields.second);
      EXPECT_STREQ(name, picture.name) << o.options << ", kernel " << o.kernelMinutesWest;
    }
  }
  EXPECT_LT(CardClockInstant(-1, 0), 0);
  setenv("TZ", kUtc, 1);
  tzset();
}

}  // namespace
