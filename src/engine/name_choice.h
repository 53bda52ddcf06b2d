// Which name a copy takes: judging what bears a name (nothing, this very
// picture, another picture, something that is not a readable file, a file
// no handle was free to open, or a copy of the run that waits for it), and
// the first number of the picture's second whose name it may take.
// Pictures are compared in pieces, through the run's one buffer, and what
// the run has learnt about a second's names is kept, so that a picture of
// a crowded second costs about what a picture of a second of its own
// costs.
#ifndef TOLVEX_ENGINE_NAME_CHOICE_H
#define TOLVEX_ENGINE_NAME_CHOICE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/transfer.h"

namespace tolvex {

// What judging a name found there.
enum class NameVerdict {
  kFree,            // nothing: the copy takes the name
  kThisPicture,     // a readable file with the picture's size and bytes
  kAnotherPicture,  // a readable file with other content, or what is not a
                    // regular file (a link, a folder, a FIFO): another file
  kBlocked,         // a file that cannot be opened or read: a fault of the destination
  kNoHandleFree,    // a file that could not be opened: no file handle was free
  kWaitedFor,       // a copy of this run waits for the name: it is to get it first
  kStopped,         // a stop came while the names were judged: the run ends
};

// Copies of one second are numbered up to here; a picture that finds every
// number taken cannot be copied.
constexpr unsigned kLastCopyNumber = 99999;

// What bears a name of a second, as the run last saw it: a copy it made, or
// a file it judged, with its size, the digest of its first piece and the
// sample of its whole content (transfer.h), where it has read them.
struct KnownName {
  bool known = false;
  bool waiting = false;       // a copy of this run that has no name yet
  bool digested = false;      // a file of a size no picture had needs none
  bool sampledWhole = false;  // read to its end
  std::uint64_t size = 0;
  std::uint64_t digest = 0;
  std::uint64_t contentSample = 0;
};

// What the run knows of the names of the seconds it met, for the seconds it
// met last: a bounded memory, since what it forgets costs only a look at the
// disk. For each second, what bears each copy number, the first number it
// has not seen taken, and, once it is crowded, the numbers by what may tell
// their bearers apart from a picture (size, then first piece's digest), so
// that a picture of a crowded second looks only at the names that may hold
// it. Most seconds have a name or two, and are searched name by name.
struct SecondNames {
  struct Index {
    // Known names whose first piece was read, by size and its digest ...
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<unsigned>> byPiece;
    // ... and those whose first piece was not, by size.
    std::unordered_map<std::uint64_t, std::vector<unsigned>> bySize;
  };
  struct Second {
    std::vector<KnownName> names;  // by copy number
    unsigned leading = 0;          // names below it are all known, and given
    std::unique_ptr<Index> index;  // once it has more than kIndexedFrom numbers
    std::uint64_t lastUsed = 0;
  };
  std::unordered_map<std::string, Second> seconds;  // by stamp
  // The highest copy number the destination's listing showed taken, for
  // each stamp that had a numbered name there: a picture is looked for up
  // to there, past any gap that a deleted name left.
  std::unordered_map<std::string, unsigned> listedLast;
  std::uint64_t uses = 0;
  std::uint64_t lookUps = 0;  // names the disk was asked about: what this memory did not spare
};

constexpr std::size_t kMostSecondsKnown = 8192;
constexpr std::size_t kIndexedFrom = 16;

// Learns from one listing of the destination folder how far each second's
// numbers reach there. kOk also where the folder holds no copy's name (or
// is missing: the first copy then reports it); any other status when the
// folder cannot be listed.
Status LearnListedNames(const RunSettings& settings, SecondNames* known);

// Keeps what bears the name of `number` of the stamp `stamp`.
void Remember(SecondNames* known, const std::string& stamp, unsigned number,
              const KnownName& name);
// What the run knows bears that name; nullptr when it does not know. Valid
// until the next Remember, which may move it: each use says why it holds.
const KnownName* Recall(SecondNames* known, const std::string& stamp, unsigned number);
// Whether the run knows anything of the names of `stamp`.
inline bool KnowsSecond(const SecondNames& known, const std::string& stamp) {
  return known.seconds.count(stamp) != 0;
}

// A picture's time as its names are made of it: its stamp (MakeStamp), the
// names' own second, and the moment itself, which a copy found under one of
// them gets again where its own time moved. Two moments can share a stamp
// (the hour that repeats when summer time ends): their pictures share the
// stamp's names.
struct PictureTime {
  CalendarTime second = -1;
  std::string stamp;
};

// The names the run's copies wait for, written in full but not yet named.
using WaitedFor = std::unordered_set<std::string>;

// What a choice of name works with, lent by the run for the call: the
// folder and extension of the names, the run's one buffer, what the run
// knows of the seconds it met, and the names its copies wait for.
struct Naming {
  const RunSettings* settings = nullptr;
  TransferBuffer* buffer = nullptr;
  SecondNames* known = nullptr;
  const WaitedFor* waitedFor = nullptr;  // nullptr: none waits, or none is to be let first
  // The digest of the picture's first piece where the run knows it without
  // a read (a copy it wrote, judged again before its naming), so that the
  // copy is read back only to be compared.
  const std::uint64_t* pictureDigest = nullptr;
};

// Finds the name for `picture` among the names of its time's stamp, from
// copy number `*number` on: the first that bears this picture, else the
// first free one, once every number up to the last one known taken (by the
// destination's listing or since) is looked at, so that a picture standing
// past a gap is found there; it stops at one that is blocked or whose
// bearer cannot be told, and at one a copy waits for, which the run is to
// name before it asks again. A name that another picture bears, or what is
// not a regular file, is passed over for the next number, unless the
// picture cannot be read.
// What the run knows spares the disk: a known name is looked at only when
// its bearer may be this picture (its size and digests agree, or were
// never read), and the numbers it knows to be taken are passed over
// without a look; only a file of the picture's size is read, and only what
// bears this picture's bytes, compared byte for byte, is this picture (it
// gets the picture's modification time where its own is another). A
// picture that a stop ends the reading of (a source) is read no further
// once a stop is asked for, from the next piece of a comparison or digest
// on, and no other name is looked at: kStopped. Gives the verdict on the
// name it stopped at, with its number and its path.
NameVerdict ChooseName(BufferedFile* picture, const PictureTime& time, const Naming& naming,
                       unsigned* number, std::string* path);

}  // namespace tolvex

#endif  // TOLVEX_ENGINE_NAME_CHOICE_H
