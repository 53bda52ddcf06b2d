#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "complete_copy.h"
#include "platform/platform.h"

using namespace tolvex;  // NOLINT(google-build-using-namespace)

namespace {

using Names = std::vector<std::string>;

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char base[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, base), 0u);
    for (unsigned attempt = 0; root_.empty(); ++attempt) {
      const std::string folder = std::string(base) + "tolvex-test-" +
                                 std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(attempt) + "\\";
      if (CreateDirectoryA(folder.c_str(), nullptr) != 0) root_ = folder;
      ASSERT_LT(attempt, 100u);
    }
  }

  void TearDown() override {
    for (const std::string& name : Names_()) {
      const std::string path = root_ + name;
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (DeleteFileA(path.c_str()) == 0) RemoveDirectoryA(path.c_str());
    }
    RemoveDirectoryA(root_.c_str());
  }

  // Every name in the folder, hidden ones too, sorted.
  Names Names_() const {
    Names names;
    WIN32_FIND_DATAA found;
    const HANDLE find = FindFirstFileA((root_ + "*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      const std::string name = found.cFileName;
      if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(find, &found) != 0);
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
  }

  void MakeFile(const std::string& name, const std::string& content) const {
    std::FILE* file = std::fopen((root_ + name).c_str(), "wb");
    ASSERT_NE(file, nullptr) << name;
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
  }

  std::string ReadAll(const std::string& name) const {
    std::string content;
    std::FILE* file = std::fopen((root_ + name).c_str(), "rb");
    if (file == nullptr) return content;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, got);
    std::fclose(file);
    return content;
  }

  std::string root_;
};

TEST_F(PlatformTest, ListingMatchesWildcardsIgnoringCase) {
  for (const char* name : {"a.jpg", "B.JPG", "c.jpeg", "d.txt"}) MakeFile(name, "x");
  ASSERT_NE(CreateDirectoryA((root_ + "e.jpg").c_str(), nullptr), 0);
  Names listed;
  Listing* listing = nullptr;
  SourceEntry entry;
  ASSERT_EQ(ListFirst(SearchPattern{root_, "*.jpg"}, &listing, &entry), Status::kOk);
  Status next = Status::kOk;
  do {
    listed.push_back(entry.name);
  } while ((next = ListNext(listing, &entry)) == Status::kOk);
  EXPECT_EQ(next, Status::kEnd);  // the system's own end, not a failure
  ListClose(listing);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (Names{"B.JPG", "a.jpg", "e.jpg"}));  // the folder too, which refuses opening
  // A pattern with a separator matches nothing in the folder, which is
  // there; a missing folder is told apart.
  EXPECT_EQ(ListFirst(SearchPattern{root_, "*.jpg\\.."}, &listing, &entry), Status::kEnd);
  EXPECT_EQ(ListFirst(SearchPattern{root_ + "missing\\", "*.jpg"}, &listing, &entry),
            Status::kNotFound);
}

TEST_F(PlatformTest, OnlyFilesOpenForReading) {
  MakeFile("file.jpg", "content");
  ASSERT_NE(CreateDirectoryA((root_ + "folder.jpg").c_str(), nullptr), 0);
  std::FILE* file = nullptr;
  std::uint64_t size = 0;
  ASSERT_EQ(OpenForReading(root_ + "file.jpg", &file, &size), Status::kOk);
  std::fclose(file);
  EXPECT_EQ(size, 7u);
  EXPECT_NE(OpenForReading(root_ + "folder.jpg", &file), Status::kOk);
  EXPECT_EQ(OpenForReading(root_ + "missing.jpg", &file), Status::kNotFound);
  // A device, named as the system names it: a name in a folder (nul.jpg,
  // NUL) is given to the system as it is, and is a file's.
  EXPECT_EQ(OpenForReading("\\\\.\\NUL", &file), Status::kNotAFile);
  EXPECT_EQ(OpenForReading(root_ + "NUL", &file), Status::kNotFound);
  EXPECT_EQ(LookUpName(root_ + "folder.jpg"), Status::kNotAFile);
  EXPECT_EQ(LookUpName(root_ + "file.jpg"), Status::kExists);
  EXPECT_EQ(LookUpName(root_ + "missing\\1.jpg"), Status::kNotFound);
}

// The C run-time's table of streams is full long before the system's
// handles run out: that is a want of handles, not a file's fault.
TEST_F(PlatformTest, AFullTableOfStreamsIsAWantOfHandles) {
  MakeFile("file.jpg", "content");
  std::vector<std::FILE*> open;
  Status status = Status::kOk;
  while (open.size() < 100000) {
    std::FILE* file = nullptr;
    status = OpenForReading(root_ + "file.jpg", &file);
    if (status != Status::kOk) break;
    open.push_back(file);
  }
  EXPECT_EQ(status, Status::kNoHandles) << "after " << open.size() << " open files";
  EXPECT_GE(open.size(), 500u);
  for (std::FILE* file : open) std::fclose(file);
}

TEST_F(PlatformTest, ACopyIsHiddenUntilCommittedAndNeverReplacesAFile) {
  NewCopy copy;
  ASSERT_EQ(OpenNewCopy(root_ + "1.jpg", &copy), Status::kOk);
  EXPECT_NE(GetFileAttributesA(copy.temporaryPath.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  std::fputs("new", copy.stream);
  MakeFile("1.jpg", "first");  // the name is taken meanwhile
  EXPECT_EQ(Complete(&copy), Status::kExists);
  EXPECT_EQ(ReadAll("1.jpg"), "first");
  EXPECT_EQ(Names_(), Names{"1.jpg"});

  EXPECT_EQ(LookUpName(root_ + "1.jpg"), Status::kExists);
  EXPECT_EQ(LookUpName(root_ + "2.jpg"), Status::kNotFound);
  ASSERT_EQ(OpenNewCopy(root_ + "2.jpg", &copy), Status::kOk);
  std::fputs("second", copy.stream);
  ASSERT_EQ(Complete(&copy), Status::kOk);
  EXPECT_EQ(ReadAll("2.jpg"), "second");
  EXPECT_EQ(GetFileAttributesA((root_ + "2.jpg").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(Names_(), (Names{"1.jpg", "2.jpg"}));
}

// A flushed copy, marked to go should the program die, reads back whole
// through a handle of its own past the system's cache, in sector-aligned
// pieces of its room (the last one short); a read-back stopped by its taker
// says so; the copy still gets its name, and one discarded after its
// read-back is gone.
TEST_F(PlatformTest, AFlushedCopyReadsBackWholeAndStillGetsItsName) {
  std::string content;
  for (unsigned i = 0; content.size() < 200001; ++i) content += static_cast<char>(i * 7 + i / 251);
  NewCopy copy;
  ASSERT_EQ(OpenNewCopy(root_ + "1.jpg", &copy), Status::kOk);
  ASSERT_EQ(WriteToCopy(copy.stream, content.data(), content.size()), Status::kOk);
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
  EXPECT_TRUE(ReadAll("1.jpg") == content);

  NewCopy discarded;
  ASSERT_EQ(OpenNewCopy(root_ + "2.jpg", &discarded), Status::kOk);
  ASSERT_EQ(WriteToCopy(discarded.stream, content.data(), content.size()), Status::kOk);
  SyncNewCopies({&discarded}, &durable);
  ReadBackTaken again;
  again.length = content.size();
  ASSERT_EQ(ReadBackInto(&discarded, &again), Status::kOk);
  DiscardNewCopy(&discarded);
  EXPECT_EQ(Names_(), Names{"1.jpg"});
}

// A name that refuses a handle that may write (a read-only file; a folder,
// which Windows opens only with backup semantics) cannot be asked to flush:
// it is passed over, and never taken for one held by another program; a
// name that is gone is still a failure. Root under Wine writes a read-only
// file, so only what is really refused here is tried.
TEST_F(PlatformTest, FoundFilesPassOverWhatRefusesWritingButNotAMissingOne) {
  MakeFile("1.jpg", "first");
  ASSERT_NE(SetFileAttributesA((root_ + "1.jpg").c_str(), FILE_ATTRIBUTE_READONLY), 0);
  ASSERT_NE(CreateDirectoryA((root_ + "2.jpg").c_str(), nullptr), 0);
  std::vector<std::string> refused;
  for (const char* name : {"1.jpg", "2.jpg"}) {
    const HANDLE handle = CreateFileA((root_ + name).c_str(), GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
    } else if (error == ERROR_ACCESS_DENIED) {
      refused.push_back(root_ + name);
    }
  }
  if (refused.empty()) GTEST_SKIP() << "nothing here refuses a handle that may write";

  std::string failed;
  EXPECT_EQ(SyncFoundFiles(refused, &failed), Status::kOk);
  EXPECT_EQ(failed, "");
  refused.push_back(root_ + "3.jpg");
  EXPECT_EQ(SyncFoundFiles(refused, &failed), Status::kFailed);
  EXPECT_EQ(failed, root_ + "3.jpg");
}

TEST_F(PlatformTest, SetTimesSurviveTheLastBufferedWrite) {
  const CalendarTime access = 900407132;         // 1998-07-14 09:05:32 UTC
  const CalendarTime modification = 2208988800;  // 2040-01-01 00:00:00 UTC
  NewCopy copy;
  ASSERT_EQ(OpenNewCopy(root_ + "1.jpg", &copy), Status::kOk);
  // A buffer of the stream's own, which the run's unbuffered copies lack,
  // so that the text is still in it when the times are set.
  static char buffer[4096];
  ASSERT_EQ(std::setvbuf(copy.stream, buffer, _IOFBF, sizeof buffer), 0);
  std::fputs("still in the stream's buffer", copy.stream);
  ASSERT_EQ(SetFileTimes(copy.stream, access, modification), Status::kOk);
  ASSERT_EQ(Complete(&copy), Status::kOk);

  Listing* listing = nullptr;
  SourceEntry entry;
  ASSERT_EQ(ListFirst(SearchPattern{root_, "1.jpg"}, &listing, &entry), Status::kOk);
  ListClose(listing);
  EXPECT_EQ(entry.lastWriteTime, modification);
  // The listing gives no access time: the file system's own, to the second.
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_NE(GetFileAttributesExA((root_ + "1.jpg").c_str(), GetFileExInfoStandard, &data), 0);
  const ULONGLONG ticks = (static_cast<ULONGLONG>(data.ftLastAccessTime.dwHighDateTime) << 32) |
                          data.ftLastAccessTime.dwLowDateTime;
  EXPECT_EQ(static_cast<CalendarTime>(ticks / 10000000ULL) - 11644473600LL, access);
  EXPECT_EQ(ReadAll("1.jpg"), "still in the stream's buffer");
}

}  // namespace

namespace {

struct Folder {
  const char* argument;
  const char* folder;
};

TEST(FolderFromArgument, AddsTheSeparatorUnlessTheLastCharacterIsOne) {
  // argument -> folder
  const Folder cases[] = {
      {"a:", "a:\\"},
      {"a:\\", "a:\\"},
      {"c:\\temp", "c:\\temp\\"},
      {"", "\\"},
      {"c:/temp/", "c:/temp/\\"},                    // only '\' counts
      {"c:\\my pictures\"", "c:\\my pictures\\"},  // what is left of "c:\my pictures\"
      {"a:\"", "a:\\"},
  };
  for (const Folder& c : cases) {
    EXPECT_EQ(FolderFromArgument(c.argument), c.folder) << c.argument;
  }
}

// Run with the ANSI code page 932 (Wine: LC_ALL=ja_JP.UTF-8), where the
// second byte of a character can be the byte of '\\': the run's arguments
// are UTF-8 whatever the code page, where no letter holds that byte.
TEST(FolderFromArgument, CodePage932CountsCharactersNotBytes) {
  if (GetACP() != 932) GTEST_SKIP() << "the ANSI code page is " << GetACP() << ", not 932";
  // argument -> folder; 表 is 0x95 0x5C in 932, ソ 0x83 0x5C
  const Folder cases[] = {
      {"c:\\\xe8\xa1\xa8", "c:\\\xe8\xa1\xa8\\"},
      {"c:\\\xe8\xa1\xa8\\", "c:\\\xe8\xa1\xa8\\"},
      {"c:\\\xe3\x82\xbd\xe3\x82\xbd", "c:\\\xe3\x82\xbd\xe3\x82\xbd\\"},
      {"\xe8\xa1\xa8\"", "\xe8\xa1\xa8\\"},
  };
  for (const Folder& c : cases) {
    EXPECT_EQ(FolderFromArgument(c.argument), c.folder) << c.argument;
  }
}

}  // namespace
