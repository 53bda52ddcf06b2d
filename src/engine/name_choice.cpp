// What bears a copy's name, judged with as little reading as the run's
// memory of the second allows.
#include "engine/name_choice.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <thread>

#include "engine/stamp_name.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace tolvex {

namespace {

using Second = SecondNames::Second;

// Forgets the seconds met longest ago, half of them, once there are too
// many.
void ForgetOldest(SecondNames* known) {
  if (known->seconds.size() <= kMostSecondsKnown) {
    return;
  }
  std::vector<std::uint64_t> uses(known->seconds.size());
  std::transform(known->seconds.begin(), known->seconds.end(), uses.begin(),
                 [](const auto& second) { return second.second.lastUsed; });
  const auto middle = uses.begin() + static_cast<std::ptrdiff_t>(uses.size() / 2);
  std::nth_element(uses.begin(), middle, uses.end());
  const std::uint64_t oldest = *middle;
  for (auto second = known->seconds.begin(); second != known->seconds.end();) {
    second = second->second.lastUsed < oldest ? known->seconds.erase(second) : std::next(second);
  }
}

// The list of a crowded second's index a known name is filed in: by its
// size and first piece's digest, or, where that was never read, by its size
// alone.
std::vector<unsigned>* FileOf(SecondNames::Index* index, const KnownName& name) {
  if (name.digested) {
    return &index->byPiece[{name.size, name.digest}];
  }
  return &index->bySize[name.size];
}

void Unfile(SecondNames::Index* index, unsigned number, const KnownName& name) {
  std::vector<unsigned>* file = FileOf(index, name);
  file->erase(std::remove(file->begin(), file->end(), number), file->end());
}

// Files every known name of a second that has grown crowded.
void MakeIndex(Second* names) {
  names->index = std::make_unique<SecondNames::Index>();
  for (unsigned number = 0; number < names->names.size(); ++number) {
    if (names->names[number].known) {
      FileOf(names->index.get(), names->names[number])->push_back(number);
    }
  }
}

Second* SecondOf(SecondNames* known, const std::string& stamp) {
  const auto found = known->seconds.find(stamp);
  return found == known->seconds.end() ? nullptr : &found->second;
}

// The first number from `from` on that the run has not seen taken. With
// `unnamedToo`, the numbers of the run's own copies that have no name yet
// count as unseen: another run may have given that name meanwhile.
unsigned FirstUnknown(SecondNames* known, const std::string& stamp, unsigned from,
                      bool unnamedToo) {
  const Second* names = SecondOf(known, stamp);
  if (names == nullptr) {
    return from;
  }
  unsigned number = std::max(from, names->leading);
  while (number < names->names.size() && names->names[number].known &&
         !(unnamedToo && names->names[number].waiting)) {
    ++number;
  }
  return number;
}

// Whether the reading for the picture's name ends here: a stop was asked
// for, and the picture is one whose reading a stop ends. Kept in the
// picture, so that every step of the choice sees it.
bool GivesUp(BufferedFile* picture) {
  if (picture->stops && !picture->stopped && StopAsked()) {
    picture->stopped = true;
  }
  return picture->stopped;
}

// The last number of `second` known taken, by the destination's listing or
// by what the run has seen since; false where none is. With `givenOnly`,
// the names of the run's own copies that have none yet do not count: they
// are not on the disk.
bool LastTaken(SecondNames* known, const std::string& stamp, bool givenOnly, unsigned* last) {
  bool any = false;
  *last = 0;
  const Second* names = SecondOf(known, stamp);
  if (names != nullptr) {
    for (std::size_t number = names->names.size(); number > 0 && !any; --number) {
      const KnownName& name = names->names[number - 1];
      if (name.known && !(givenOnly && name.waiting)) {
        *last = static_cast<unsigned>(number - 1);
        any = true;
      }
    }
  }
  if (!known->listedLast.empty()) {
    const auto listed = known->listedLast.find(stamp);
    if (listed != known->listedLast.end()) {
      *last = std::max(*last, listed->second);
      any = true;
    }
  }
  return any;
}

// What comparing a bearer with the picture found.
enum class Held { kSame, kOther, kBearerUnreadable };

// Whether `bearer`, open on a file of the picture's size, holds exactly the
// picture's bytes: the first pieces first, then the rest, piece by piece. A
// bearer that cannot be read to its end is told apart: what it holds cannot
// be known, and the destination has the fault. A picture that cannot be
// read is another picture (it is marked unreadable). What it learns of the
// file is kept in `name`.
Held HoldsPicture(std::FILE* bearer, BufferedFile* picture, TransferBuffer* buffer,
                  KnownName* name) {
  // The picture and the file under its name are mostly on two disks (the
  // card, the destination): the bearer's first piece is asked for before
  // the picture's is read, so that the two disks read it at once, not in
  // turn. (A picture that fits in one piece, most of them, is read so
  // whole. Past the first piece the system's own read-ahead of each file
  // keeps both disks busy; a longer request of ours made large files
  // slower to compare on a fast disk.)
  const std::size_t first = PieceLength(picture->size);
  StartReading(bearer, 0, first);
  if (!HoldFirstPiece(picture, buffer)) {
    return Held::kOther;
  }
  if (!ReadPiece(bearer, ComparedPart(*buffer), first)) {
    return Held::kBearerUnreadable;
  }
  name->digest = DigestOf(ComparedPart(*buffer), first);
  name->digested = true;
  if (name->digest != picture->digest ||
      std::memcmp(ComparedPart(*buffer), FilePart(*buffer), first) != 0) {
    return Held::kOther;
  }
  while (picture->position < picture->size) {
    if (GivesUp(picture)) {
      return Held::kOther;
    }
    std::size_t length = 0;
    if (!ReadNextPiece(picture, buffer, &length)) {
      return Held::kOther;
    }
    if (!ReadPiece(bearer, ComparedPart(*buffer), length)) {
      return Held::kBearerUnreadable;
    }
    if (std::memcmp(ComparedPart(*buffer), FilePart(*buffer), length) != 0) {
      return Held::kOther;
    }
  }
  // The same bytes to the end: the same content sample.
  name->contentSample = picture->contentSample;
  name->sampledWhole = picture->sampledWhole;
  return Held::kSame;
}

// Reads the picture to its end, for the sample of its whole content; false
// when it cannot be read.
bool SampleWhole(BufferedFile* picture, TransferBuffer* buffer) {
  if (picture->sampledWhole) {
    return true;
  }
  if (!HoldFirstPiece(picture, buffer)) {
    return false;
  }
  while (picture->position < picture->size) {
    if (GivesUp(picture)) {
      return false;
    }
    std::size_t length = 0;
    if (!ReadNextPiece(picture, buffer, &length)) {
      return false;
    }
  }
  return picture->sampledWhole;
}

// The sample of the whole content of the file at `path`, read through the
// buffer's compared part, where it is still a readable file of `size` bytes,
// for `picture`'s name: false too where a stop ends that.
bool SampleFile(const std::string& path, std::uint64_t size, TransferBuffer* buffer,
                BufferedFile* picture, std::uint64_t* sample) {
  std::FILE* opened = nullptr;
  std::uint64_t found = 0;
  if (OpenForReading(path, &opened, &found) != Status::kOk) {
    return false;
  }
  const ReadingOwner file(opened);
  if (found != size || size == 0) {
    return false;
  }
  std::size_t length = PieceLength(size);
  if (!ReadPiece(file.get(), ComparedPart(*buffer), length)) {
    return false;
  }
  std::uint64_t running = DigestOf(ComparedPart(*buffer), length);
  for (std::uint64_t position = length; position < size; position += length) {
    if (GivesUp(picture)) {
      return false;
    }
    const std::uint64_t left = size - position;
    length = PieceLength(left);
    if (!ReadPiece(file.get(), ComparedPart(*buffer), length)) {
      return false;
    }
    running = FollowSample(running, ComparedPart(*buffer), length);
  }
  *sample = running;
  return true;
}

// How often a name that vanishes or changes between its look-up and its
// open is looked at again before it counts as blocked.
constexpr int kLooksAtAMovingName = 100;

// An empty file under a name is no copy (a copy is never empty) but most
// likely another run's claim of it, which that run's copy replaces within
// moments. A claim that a run of this machine holds is waited for, however
// long it stands, looked at this often; one whose run is gone is removed
// (JudgeClaim). One that neither can be told of (a claim of a run on
// another machine, or left by a power cut, or an empty file of another
// program's) is looked at again this often, this far apart, before it
// counts as another file.
constexpr std::chrono::milliseconds kWhileAClaimIsHeld{50};
constexpr int kLooksAtAClaim = 100;
constexpr std::chrono::milliseconds kWhileAClaimStands{10};

// Opens what bears `path` for reading, giving its size: kOk; kNotFound
// where nothing does; kNotAFile where what bears it is no regular file. A
// name found a regular file and then gone at its open, or no regular file
// there, is being renamed over by another program (a file system in user
// space replaces a name in two steps, and an open may land on the file
// being replaced): it is looked at again, until it holds still.
Status OpenWhatBearsName(const std::string& path, std::FILE** opened, std::uint64_t* size) {
  for (int look = 0; look < kLooksAtAMovingName; ++look) {
    const Status name = LookUpName(path);
    if (name != Status::kExists) {
      return name == Status::kNotFound || name == Status::kNotAFile ? name : Status::kFailed;
    }
    const Status open = OpenForReading(path, opened, size);
    if (open != Status::kNotFound && open != Status::kNotAFile) {
      return open;
    }
  }
  return Status::kFailed;
}

// What bears `path`, the name of `number` of the picture's time, for `picture`, as
// the disk tells: a free name takes one look-up; what is not a regular
// file (a link to anything, a folder, a FIFO) is another file, never read
// through; only a regular file of the picture's size is read, its first
// piece first, and compared byte for byte; one that cannot be opened or
// read blocks the name. What it finds there is kept.
NameVerdict LookAtName(const std::string& path, const PictureTime& time, unsigned number,
                       BufferedFile* picture, const Naming& naming) {
  // No Windows file name holds a wildcard, and no copy's name does either:
  // an extension typed with one (* or MP?) would leave the pictures without
  // theirs.
  if (path.find_first_of("*?", path.size() - naming.settings->extension.size()) !=
      std::string::npos) {
    return NameVerdict::kBlocked;
  }
  if (picture->stopped) {
    return NameVerdict::kStopped;  // a sample's reading ended at a stop
  }
  ++naming.known->lookUps;
  for (int reads = 0;; ++reads) {
    std::FILE* opened = nullptr;
    KnownName found;
    Status open = Status::kNotFound;
    Claim claim = Claim::kNone;
    for (int looks = 0;;) {
      open = OpenWhatBearsName(path, &opened, &found.size);
      if (open == Status::kNotFound) {
        return NameVerdict::kFree;
      }
      if (open != Status::kOk || found.size != 0) {
        break;
      }
      // Judging lists the folder: an empty file no run is known to hold is
      // judged again every tenth look.
      if (claim != Claim::kNone || looks % 10 == 0) {
        claim = JudgeClaim(path);
      }
      if (claim == Claim::kNone && ++looks > kLooksAtAClaim) {
        break;  // another file: an empty one, still open
      }
      (void)std::fclose(opened);  // only read
      opened = nullptr;
      if (claim == Claim::kGone) {
        continue;  // removed: the name is looked at again at once
      }
      if (GivesUp(picture)) {
        return NameVerdict::kStopped;
      }
      std::this_thread::sleep_for(claim == Claim::kHeld ? kWhileAClaimIsHeld : kWhileAClaimStands);
    }
    if (open == Status::kNotAFile) {
      // Never a copy: known by a size no picture has.
      found.size = ~std::uint64_t{0};
      Remember(naming.known, time.stamp, number, found);
      return NameVerdict::kAnotherPicture;
    }
    if (open != Status::kOk) {
      return open == Status::kNoHandles ? NameVerdict::kNoHandleFree : NameVerdict::kBlocked;
    }
    const ReadingOwner file(opened);
    const Held held = found.size == picture->size
                          ? HoldsPicture(file.get(), picture, naming.buffer, &found)
                          : Held::kOther;
    // A file of the picture's size that reads other, or not at all, is
    // read once more through an open of its own: fusefat's open may land on
    // a claim another run renames over at that moment, and then reads as
    // neither file (the copy's size, but the bytes of its last cluster all
    // zeros; or a read that fails), while an open after it reads the copy
    // (in 560 trials of four runs at once: 4 pictures copied twice, 3 runs
    // ending with the destination report).
    if (reads == 0 && found.size == picture->size && held != Held::kSame && !picture->stopped) {
      continue;
    }
    if (held == Held::kBearerUnreadable && !picture->stopped) {
      return NameVerdict::kBlocked;
    }
    if (held == Held::kSame && !picture->stopped) {
      // This very picture, its time perhaps moved (a rename on FAT stamps
      // it, and a run killed before it set the time again left it so): it
      // gets the picture's time again, made durable with what the skip
      // relies on. One whose time cannot be set is still a whole copy.
      (void)MendFileTimes(file.get(), path, time.second);
    }
    Remember(naming.known, time.stamp, number, found);  // what was read, also before a stop
    if (picture->stopped) {
      return NameVerdict::kStopped;
    }
    return held == Held::kSame ? NameVerdict::kThisPicture : NameVerdict::kAnotherPicture;
  }
}

// The digest of the picture's first piece: the one the run knows, where it
// knows it (a copy it wrote), else read. False when it cannot be read.
bool FirstDigest(BufferedFile* picture, TransferBuffer* buffer, const Naming& naming,
                 std::uint64_t* digest) {
  if (naming.pictureDigest != nullptr) {
    *digest = *naming.pictureDigest;
    return true;
  }
  if (!HoldFirstPiece(picture, buffer)) {
    return false;
  }
  *digest = picture->digest;
  return true;
}

// The numbers, from `from` on and in order, of the known names of `second`
// whose bearer may be this picture: of its size, with its first piece's
// digest or none read; without a copy let first, not those of the run's
// own copies that have no name yet, which are not on the disk. False when
// the picture cannot be read.
bool MayHoldPicture(const std::string& stamp, unsigned from, BufferedFile* picture,
                    const Naming& naming, std::vector<unsigned>* numbers) {
  numbers->clear();
  Second* names = SecondOf(naming.known, stamp);
  if (names == nullptr) {
    return true;
  }
  const bool givenOnly = naming.waitedFor == nullptr;
  const auto given = [&](unsigned number) {
    return !givenOnly || !names->names[number].waiting;
  };
  std::uint64_t digest = 0;
  bool digested = false;
  const auto pieceDigest = [&]() {
    digested = digested || FirstDigest(picture, naming.buffer, naming, &digest);
    return digested;
  };
  if (names->index == nullptr) {
    for (unsigned number = from; number < names->names.size(); ++number) {
      const KnownName& name = names->names[number];
      if (!name.known || name.size != picture->size || !given(number)) {
        continue;
      }
      if (name.digested && !pieceDigest()) {
        return false;
      }
      if (!name.digested || name.digest == digest) {
        numbers->push_back(number);
      }
    }
    return true;
  }
  const SecondNames::Index& index = *names->index;
  const auto take = [&](const std::vector<unsigned>& file) {
    std::copy_if(file.begin(), file.end(), std::back_inserter(*numbers),
                 [&](unsigned number) { return number >= from && given(number); });
  };
  const auto unread = index.bySize.find(picture->size);
  if (unread != index.bySize.end()) {
    take(unread->second);
  }
  const auto ofSize = index.byPiece.lower_bound({picture->size, 0});
  if (ofSize != index.byPiece.end() && ofSize->first.first == picture->size) {
    if (!pieceDigest()) {
      return false;
    }
    const auto same = index.byPiece.find({picture->size, digest});
    if (same != index.byPiece.end()) {
      take(same->second);
    }
  }
  std::sort(numbers->begin(), numbers->end());
  return true;
}

// Whether the samples of whole contents tell the bearer of a known name,
// `path`, from the picture: the picture is read to its end, and a bearer
// judged before by its first piece alone is read once. Never apart where a
// sample cannot be had: the disk then judges. Reads the bearer from the
// disk, where it was judged by its first piece alone.
bool ApartByReadingTheBearer(const std::string& path, const std::string& stamp, unsigned number,
                             BufferedFile* picture, const Naming& naming) {
  // `name` is valid until the next Remember: copied before this one's.
  const KnownName* name = Recall(naming.known, stamp, number);
  if (name == nullptr || !name->digested || name->sampledWhole || !picture->sampledWhole ||
      picture->size <= kPieceBytes) {
    return false;
  }
  KnownName read = *name;  // what Remember is given, once the file is read
  ++naming.known->lookUps;
  if (!SampleFile(path, read.size, naming.buffer, picture, &read.contentSample)) {
    return false;
  }
  read.sampledWhole = true;
  Remember(naming.known, stamp, number, read);
  return read.contentSample != picture->contentSample;
}

// Whether what the run knows of a name tells its bearer from the picture
// without a look at the disk: their whole contents' samples differ. A
// picture of more than one piece is read to its end for its sample; the
// bearer is never read.
bool ApartByWhatIsKnown(SecondNames* known, const std::string& stamp, unsigned number,
                        BufferedFile* picture, TransferBuffer* buffer) {
  // `name` is valid until the next Remember: none comes before its last use.
  const KnownName* name = Recall(known, stamp, number);
  if (name == nullptr || !name->digested || picture->size <= kPieceBytes) {
    return false;  // one piece: its digest is the whole's sample, and it agreed
  }
  if (!SampleWhole(picture, buffer)) {
    return false;  // unreadable, as the caller sees
  }
  return name->sampledWhole && name->contentSample != picture->contentSample;
}

// Whether a copy of this run waits for `path`: it is to be named before
// the disk is asked what bears that name.
bool Waited(const Naming& naming, const std::string& path) {
  return naming.waitedFor != nullptr && naming.waitedFor->count(path) != 0;
}

}  // namespace

void Remember(SecondNames* known, const std::string& stamp, unsigned number,
              const KnownName& name) {
  Second& names = known->seconds[stamp];
  names.lastUsed = ++known->uses;
  if (names.names.size() <= number) {
    names.names.resize(number + 1);
  }
  if (names.index != nullptr && names.names[number].known) {
    Unfile(names.index.get(), number, names.names[number]);
  }
  names.names[number] = name;
  names.names[number].known = true;
  if (names.index != nullptr) {
    FileOf(names.index.get(), name)->push_back(number);
  } else if (names.names.size() > kIndexedFrom) {
    MakeIndex(&names);
  }
  while (names.leading < names.names.size() && names.names[names.leading].known &&
         !names.names[names.leading].waiting) {
    ++names.leading;
  }
  ForgetOldest(known);
}

const KnownName* Recall(SecondNames* known, const std::string& stamp, unsigned number) {
  Second* names = SecondOf(known, stamp);
  if (names == nullptr || names->names.size() <= number || !names->names[number].known) {
    return nullptr;
  }
  names->lastUsed = ++known->uses;
  return &names->names[number];
}

NameVerdict ChooseName(BufferedFile* picture, const PictureTime& time, const Naming& naming,
                       unsigned* number, std::string* path) {
  const RunSettings& settings = *naming.settings;
  const std::string& stamp = time.stamp;
  // 1. The known names that may bear this picture, each looked at, unless
  // the samples of the whole contents tell it apart.
  std::vector<unsigned> numbers;
  if (!MayHoldPicture(stamp, *number, picture, naming, &numbers)) {
    *path = StampedName(settings, stamp, *number);
    return NameVerdict::kAnotherPicture;  // it cannot be read
  }
  for (const unsigned candidate : numbers) {
    const bool apart = ApartByWhatIsKnown(naming.known, stamp, candidate, picture, naming.buffer);
    if (picture->stopped) {
      *path = StampedName(settings, stamp, *number);
      return NameVerdict::kStopped;
    }
    if (picture->unreadable) {
      *path = StampedName(settings, stamp, *number);
      return NameVerdict::kAnotherPicture;
    }
    if (apart) {
      continue;
    }
    const std::string name = StampedName(settings, stamp, candidate);
    if (Waited(naming, name)) {
      *path = name;
      *number = candidate;
      return NameVerdict::kWaitedFor;
    }
    if (ApartByReadingTheBearer(name, stamp, candidate, picture, naming)) {
      continue;
    }
    const NameVerdict verdict = LookAtName(name, time, candidate, picture, naming);
    if (verdict == NameVerdict::kFree) {
      continue;  // gone, or a copy of the run's own not named yet: the numbers in turn decide
    }
    if (verdict != NameVerdict::kAnotherPicture || picture->unreadable) {
      *path = name;
      *number = candidate;
      return verdict;
    }
  }
  // 2. No known name bears it: the numbers not known to be taken, in order,
  // each looked at, up to the last number known taken, past the first free
  // one, which the copy takes only once none after it bears the picture.
  // Without a copy let first (a copy about to be named), the run's own
  // copies that have no name yet count as free: their names are asked of
  // the disk too, as another run may have named its copy there, and the
  // copy takes the first number free on the disk, so that the names of a
  // second stay without gaps, whichever runs give them. Two runs over the
  // same pictures then judge each one against the same first free number,
  // and the one that names it first is found there by the other.
  const bool unnamedToo = naming.waitedFor == nullptr;
  constexpr unsigned kNone = kLastCopyNumber + 1;
  unsigned firstFree = kNone;
  for (unsigned next = FirstUnknown(naming.known, stamp, *number, unnamedToo);;
       next = FirstUnknown(naming.known, stamp, next + 1, unnamedToo)) {
    unsigned last = 0;
    const bool pastTheLast = !LastTaken(naming.known, stamp, unnamedToo, &last) || next > last;
    if (next > kLastCopyNumber || (firstFree != kNone && pastTheLast)) {
      if (firstFree == kNone) {
        *path = StampedName(settings, stamp, *number);
        return NameVerdict::kBlocked;  // no number is left for it
      }
      *number = firstFree;
      *path = StampedName(settings, stamp, firstFree);
      return NameVerdict::kFree;
    }
    *number = next;
    *path = StampedName(settings, stamp, next);
    const bool waited = Waited(naming, *path);
    if (waited && firstFree == kNone) {
      return NameVerdict::kWaitedFor;
    }
    if (waited) {
      continue;  // a copy of the run's own, after the name this one takes
    }
    const NameVerdict verdict = LookAtName(*path, time, next, picture, naming);
    if (verdict == NameVerdict::kFree) {
      firstFree = std::min(firstFree, next);
      continue;
    }
    if (verdict != NameVerdict::kAnotherPicture || picture->unreadable) {
      return verdict;
    }
  }
}

Status LearnListedNames(const RunSettings& settings, SecondNames* known) {
  // The names of copies: 14 digits, "-" and a number for the numbered
  // ones, a dot and the extension, whatever its case; only the numbered
  // ones can stand past a gap.
  const std::string extension = AsciiLowerCase("." + settings.extension);
  Listing* listing = nullptr;
  SourceEntry entry;
  SearchPattern names{settings.destinationDir, "*" + extension};
  names.timesToo = false;
  Status listed = ListFirst(names, &listing, &entry);
  if (listed != Status::kOk) {
    // Nothing to close: no copy's name there, or no folder (the first copy
    // then reports it).
    return listed == Status::kEnd || listed == Status::kNotFound ? Status::kOk : listed;
  }
  while (listed == Status::kOk) {
    const std::string& name = entry.name;
    const std::string::size_type dash = name.find('-');
    const std::string::size_type dot = name.find('.');
    if (dash == 14 && dot != std::string::npos && dot > 15 && dot - 15 <= 5 &&
        name.find_first_not_of("0123456789") == 14 &&
        name.find_first_not_of("0123456789", 15) == dot &&
        AsciiLowerCase(name.substr(dot)) == extension) {
      const unsigned number = static_cast<unsigned>(std::stoul(name.substr(15, dot - 15)));
      unsigned& last = known->listedLast[name.substr(0, 14)];
      last = std::max(last, number);
    }
    listed = ListNext(listing, &entry);
  }
  ListClose(listing);
  return listed == Status::kEnd ? Status::kOk : listed;
}

}  // namespace tolvex
