// What the run's memory of a second's names promises: a name is taken for
// this picture only where its bytes are there, whatever the digests say; a
// crowded second numbers past every other picture; and a second the run has
// forgotten is judged from the disk again.
#include "engine/name_choice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "engine/stamp_name.h"
#include "platform/platform.h"
#include "posix_fixture.h"
#include "zones.h"

using namespace tolvex;  // NOLINT(google-build-using-namespace)

namespace {

const CalendarTime kSecond = UtcTime(1998, 7, 14, 9, 5, 32);
// More than a piece, so that pictures can share their first one.
constexpr std::size_t kSize = 3 * kPieceBytes + 100;

// Where the digests look and where they do not: a byte of the first piece
// between the words its digest samples, and one of a later piece between
// the words the content digest samples.
constexpr std::size_t kUnsampledInFirstPiece = 5000;
constexpr std::size_t kUnsampledLater = kPieceBytes + 100;

std::string Flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
  return bytes;
}

struct Digests {
  std::uint64_t first = 0;
  std::uint64_t whole = 0;
};

class NameMemory : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("TZ", kUtc, 1);
    tzset();
    MakeDir("a");
    MakeDir("temp");
    settings_.sourceDir = Path("a/");
    settings_.destinationDir = Path("temp/");
    settings_.extension = "jpg";
    ASSERT_TRUE(TakeBuffer(&buffer_));
  }
  void TearDown() override {
    ReleaseBuffer(&buffer_);
    TempDirTest::TearDown();
  }

  std::string NameOf(unsigned number) const {
    std::string path;
    EXPECT_TRUE(MakeStampName(kSecond, settings_, &path, number));
    return path;
  }

  void Hold(unsigned number, const std::string& content) const {
    const std::string name = NameOf(number).substr(root_.size());
    MakeFile(name, content, kSecond + 3600);
  }

  struct Choice {
    NameVerdict verdict = NameVerdict::kBlocked;
    unsigned number = 0;
    int lookUps = 0;  // names the disk was asked about
  };

  // The name the run chooses for a picture of `content` of kSecond.
  Choice Choose(const std::string& content, const WaitedFor* waitedFor = nullptr) {
    const std::string source = "a/PIC" + std::to_string(++sources_) + ".JPG";
    MakeFile(source, content, kSecond);
    Choice choice;
    BufferedFile picture;
    EXPECT_EQ(OpenForReading(Path(source), &picture.file, &picture.size), Status::kOk);
    std::string path;
    const std::uint64_t before = known_.lookUps;
    PictureTime time;
    time.second = kSecond;
    EXPECT_TRUE(MakeStamp(kSecond, &time.stamp));
    choice.verdict = ChooseName(&picture, time, Naming{&settings_, &buffer_, &known_, waitedFor},
                                &choice.number, &path);
    choice.lookUps = static_cast<int>(known_.lookUps - before);
    EXPECT_EQ(path, NameOf(choice.number));
    (void)std::fclose(picture.file);
    return choice;
  }

  // The digests the run takes of `content`, read as a picture.
  Digests DigestsOf(const std::string& content) {
    MakeFile("digested", content, kSecond);
    BufferedFile picture;
    EXPECT_EQ(OpenForReading(Path("digested"), &picture.file, &picture.size), Status::kOk);
    EXPECT_TRUE(HoldFirstPiece(&picture, &buffer_));
    std::size_t length = 0;
    while (picture.position < picture.size) {
      EXPECT_TRUE(ReadNextPiece(&picture, &buffer_, &length));
    }
    (void)std::fclose(picture.file);
    EXPECT_TRUE(picture.sampledWhole);
    return {picture.digest, picture.contentSample};
  }

  RunSettings settings_;
  TransferBuffer buffer_;
  SecondNames known_;
  int sources_ = 0;
};

// A picture and a file that differ in one byte are two pictures, wherever
// the byte is: also where neither digest looks, so that only the bytes can
// tell them apart. The run judges the file once unknown, and once known
// from an earlier picture that was found under it; in a second of a few
// names, and in a crowded one.
TEST_F(NameMemory, OnlyThePicturesOwnBytesMakeItThisPicture) {
  const std::string held = Picture(kSize, 7);
  struct Case {
    const char* what;
    std::string picture;
    bool digestsAgree;  // the fixture's point: only the bytes tell
    NameVerdict verdict;
    unsigned number;  // past the names of other sizes before
  };
  const Case cases[] = {
      {"the same bytes", held, true, NameVerdict::kThisPicture, 0},
      {"a byte of the first piece apart", Flipped(held, kUnsampledInFirstPiece), true,
       NameVerdict::kFree, 1},
      {"a byte of a later piece apart", Flipped(held, kUnsampledLater), true, NameVerdict::kFree, 1},
      {"the last byte apart", Flipped(held, kSize - 1), false, NameVerdict::kFree, 1},
      {"one byte more", held + "x", false, NameVerdict::kFree, 1},
  };
  const Digests heldDigests = DigestsOf(held);
  for (const Case& c : cases) {
    const Digests digests = DigestsOf(c.picture);
    EXPECT_EQ(digests.first == heldDigests.first && digests.whole == heldDigests.whole,
              c.digestsAgree)
        << c.what;
    for (const unsigned before : {0u, static_cast<unsigned>(kIndexedFrom)}) {
      for (const bool known : {false, true}) {
        const std::string where = std::string(c.what) + (known ? ", known" : ", unknown") +
                                  ", after " + std::to_string(before) + " names";
        EmptyFolder(Path("temp"));
        known_ = SecondNames();
        for (unsigned number = 0; number < before; ++number) {
          Hold(number, Picture(1000 + number, number));
        }
        Hold(before, held);
        if (known) {
          ASSERT_EQ(Choose(held).verdict, NameVerdict::kThisPicture) << where;  // learns it
        }
        const Choice choice = Choose(c.picture);
        EXPECT_EQ(choice.verdict, c.verdict) << where;
        EXPECT_EQ(choice.number, before + c.number) << where;
      }
    }
  }
}

// A crowded second whose names other pictures bear, many of the picture's
// size and first piece: the picture goes to the first number past them all,
// and its own bytes under a later number are found there, as often as it is
// asked.
TEST_F(NameMemory, ACrowdedSecondNumbersPastEveryOtherPicture) {
  const std::string picture = Picture(kSize, 1);
  const unsigned crowd = kIndexedFrom + 4;
  for (unsigned number = 0; number < crowd; ++number) {
    const unsigned seed = 10 + number;
    const std::string others[] = {
        Flipped(picture, kUnsampledLater - number),  // its first piece and its digests
        Picture(kSize, seed),                        // its size
        Picture(1000, seed),                         // another size
        picture.substr(0, kPieceBytes) + Picture(kSize - kPieceBytes, seed)};  // its first piece
    Hold(number, others[number % 4]);
  }
  for (int time = 0; time < 2; ++time) {
    const Choice choice = Choose(picture);
    EXPECT_EQ(choice.verdict, NameVerdict::kFree) << "time " << time;
    EXPECT_EQ(choice.number, crowd) << "time " << time;
  }
  Hold(crowd, Picture(kSize, 5));
  Hold(crowd + 1, picture);
  for (int time = 0; time < 2; ++time) {
    const Choice choice = Choose(picture);
    EXPECT_EQ(choice.verdict, NameVerdict::kThisPicture) << "time " << time;
    EXPECT_EQ(choice.number, crowd + 1) << "time " << time;
  }
}

// A name judged against a picture that differs from it only after their
// shared first piece was read only so far: the run never learnt its whole
// content's digest, so that digest never tells it apart. The destination
// holds B; the source lists A (same size, same first piece) before B: A
// takes the next number, and B is found under its own name, never copied
// again past A.
TEST_F(NameMemory, ADigestNeverReadNeverTellsANameApart) {
  const std::string b = Picture(kSize, 1);
  const std::string a = b.substr(0, kPieceBytes) + Picture(kSize - kPieceBytes, 2);
  Hold(0, b);
  const Choice first = Choose(a);
  ASSERT_EQ(first.verdict, NameVerdict::kFree);
  ASSERT_EQ(first.number, 1u);
  Hold(1, a);  // the copy of A

  const Choice choice = Choose(b);
  EXPECT_EQ(choice.verdict, NameVerdict::kThisPicture);
  EXPECT_EQ(choice.number, 0u);
}

// A name the run judged for a picture of another size, by its size alone,
// is still looked at for a picture of its own size: it may be that very
// picture (else a rerun would copy it once more). In a second of a few
// names, and in a crowded one.
TEST_F(NameMemory, ANameJudgedByItsSizeAloneIsLookedAtForAPictureOfThatSize) {
  const std::string small = Picture(kSize - 1, 1);
  const std::string large = Picture(kSize, 2);
  for (const unsigned before : {0u, static_cast<unsigned>(kIndexedFrom)}) {
    EmptyFolder(Path("temp"));
    known_ = SecondNames();
    for (unsigned number = 0; number < before; ++number) {
      Hold(number, Picture(1000 + number, number));
    }
    Hold(before, small);
    Hold(before + 1, large);
    ASSERT_EQ(Choose(large).number, before + 1) << "after " << before << " names";
    const Choice choice = Choose(small);
    EXPECT_EQ(choice.verdict, NameVerdict::kThisPicture) << "after " << before << " names";
    EXPECT_EQ(choice.number, before) << "after " << before << " names";
  }
}

// Once the run has met many more seconds than it keeps, a second it knew is
// forgotten, and what bears its names is asked of the disk again: what the
// disk holds now decides, never what the run once saw there.
TEST_F(NameMemory, AForgottenSecondIsJudgedFromTheDiskAgain) {
  const std::string picture = Picture(kSize, 1);
  const std::string another = Picture(kSize, 2);
  Hold(0, another);
  Hold(1, picture);
  ASSERT_EQ(Choose(picture).number, 1u);
  EXPECT_EQ(Choose(Picture(kSize, 3)).lookUps, 1) << "the known names were looked at again";

  KnownName elsewhere;
  elsewhere.size = 1;
  for (CalendarTime second = 1; second <= static_cast<CalendarTime>(2 * kMostSecondsKnown);
       ++second) {
    Remember(&known_, std::to_string(second), 0, elsewhere);
  }
  std::string stamp;
  ASSERT_TRUE(MakeStamp(kSecond, &stamp));
  ASSERT_EQ(Recall(&known_, stamp, 0), nullptr) << "the second was not forgotten";
  // Meanwhile the pictures have changed places.
  Hold(0, picture);
  Hold(1, another);

  const Choice choice = Choose(picture);
  EXPECT_EQ(choice.verdict, NameVerdict::kThisPicture);
  EXPECT_EQ(choice.number, 0u);
  EXPECT_EQ(Choose(Picture(kSize, 3)).number, 2u);
}

TEST(SecondNames, KeepWhatTheRunLearntForTheSecondsMetLast) {
  SecondNames known;
  KnownName name;
  name.size = 1000;
  name.digest = 42;
  name.digested = true;
  const std::string stamp = "19980714090532";
  Remember(&known, stamp, 3, name);
  ASSERT_NE(Recall(&known, stamp, 3), nullptr);
  EXPECT_EQ(Recall(&known, stamp, 3)->digest, 42u);
  EXPECT_EQ(Recall(&known, stamp, 2), nullptr);  // a number between is not known
  EXPECT_EQ(Recall(&known, "19980714090533", 3), nullptr);

  // Many more seconds than it keeps: the one used all along stays, the
  // memory stays bounded.
  for (CalendarTime second = 1; second <= static_cast<CalendarTime>(3 * kMostSecondsKnown);
       ++second) {
    Remember(&known, std::to_string(second), 0, name);
    ASSERT_NE(Recall(&known, stamp, 3), nullptr) << "forgotten after " << second;
  }
  EXPECT_LE(known.seconds.size(), kMostSecondsKnown);
  EXPECT_EQ(Recall(&known, "1", 0), nullptr);  // met longest ago
  EXPECT_NE(Recall(&known, std::to_string(3 * kMostSecondsKnown), 0), nullptr);
}


// A name a copy of the run waits for stops the choice before the disk is
// asked what bears it, so that the copy is named first; the names before
// it are judged as ever, and one nobody waits for is chosen from the disk.
TEST_F(NameMemory, ANameACopyWaitsForStopsTheChoiceUnlookedAt) {
  const std::string picture = Picture(kSize, 1);
  Hold(0, Picture(kSize, 2));
  const WaitedFor waiting = {NameOf(1)};
  Choice choice = Choose(picture, &waiting);
  EXPECT_EQ(choice.verdict, NameVerdict::kWaitedFor);
  EXPECT_EQ(choice.number, 1u);
  EXPECT_EQ(choice.lookUps, 1) << "only the name before it was looked at";

  const WaitedFor elsewhere = {NameOf(2)};
  choice = Choose(picture, &elsewhere);
  EXPECT_EQ(choice.verdict, NameVerdict::kFree);
  EXPECT_EQ(choice.number, 1u);
}

}  // namespace
