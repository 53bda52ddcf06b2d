// What bears a copy's name: nothing, this very picture, another picture, or
// something that is not a readable file; and the first number of the
// picture's second whose name it may take. Pictures are compared in pieces,
// through the run's one buffer, and what the run has learnt about a
// second's names is kept, so that a thousand pictures of one second cost
// about what a thousand seconds cost.
#ifndef TOLVEX_ENGINE_NAME_HOLDER_H
#define TOLVEX_ENGINE_NAME_HOLDER_H

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/engine.h"
#include "engine/transfer.h"

enum class NameHolder {
  kFree,            // nothing: the copy takes the name
  kThisPicture,     // a readable file with the picture's size and bytes
  kAnotherPicture,  // a readable file with other content
  kBlocked,         // something that is not a readable file
  kUntold,          // a file that could not be opened: no file handle was free
};

// Copies of one second are numbered up to here; a picture that finds every
// number taken cannot be copied.
constexpr unsigned kLastCopyNumber = 99999;

// What bears a name of a second, as the run last saw it: a copy it made, or
// a file it judged, with its size and the digest of its first piece.
struct KnownName {
  bool known = false;
  bool digested = false;  // a file of a size no picture had needs none
  std::uint64_t size = 0;
  std::uint64_t digest = 0;
};

// What the run knows of the names of the seconds it met, by copy number,
// for the seconds it met last: a bounded memory, since what it forgets
// costs only a look at the disk.
struct SecondNames {
  struct Second {
    std::vector<KnownName> names;  // by copy number
    std::uint64_t lastUsed = 0;
  };
  std::unordered_map<CalendarTime, Second> seconds;
  std::uint64_t uses = 0;
};

constexpr std::size_t kMostSecondsKnown = 8192;

// Keeps what bears the name of `number` in `second`.
void Remember(SecondNames* known, CalendarTime second, unsigned number, const KnownName& name);
// What the run knows bears that name; nullptr when it does not know.
const KnownName* Recall(SecondNames* known, CalendarTime second, unsigned number);

// What judging a name needs: the run's settings, its buffer and what it
// knows.
struct Judge {
  const RunSettings* settings = nullptr;
  TransferBuffer buffer;
  SecondNames known;
};

// Called with each name before the disk is asked what bears it, so that a
// copy waiting for that name can get it first; false ends the run.
using BeforeLookUp = std::function<bool(const std::string&)>;

// What bears `path`, the name of `number` in `second`, for `picture`. A
// name the run knows to bear another picture is not looked at; a free name
// takes one look-up; only a file of the picture's size is read, its first
// piece first, and compared byte for byte. False when `beforeLookUp` ends
// the run.
bool JudgeName(const std::string& path, CalendarTime second, unsigned number, Picture* picture,
               Judge* judge, const BeforeLookUp& beforeLookUp, NameHolder* holder);

// Finds the name for `picture` among the names of `second`, from `*path`
// (copy number `*number`) on: the first that is free, bears this picture or
// is blocked, or whose holder cannot be told; a name that another picture
// bears is passed over for the next number, unless the picture cannot be
// read. False when `beforeLookUp` ends
// the run.
bool ChooseName(Picture* picture, CalendarTime second, std::string* path, unsigned* number,
                NameHolder* holder, Judge* judge, const BeforeLookUp& beforeLookUp);

#endif  // TOLVEX_ENGINE_NAME_HOLDER_H
