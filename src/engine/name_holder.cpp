// What bears a copy's name, judged with as little reading as the run's
// memory of the second allows.
#include "engine/name_holder.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace {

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

// Whether `holder`, open on a file of the picture's size, holds exactly the
// picture's bytes: the first pieces first, then the rest, piece by piece. A
// file that cannot be read to its end holds something else. What it learns
// of the holder is kept in `name`.
bool HoldsPicture(std::FILE* holder, Picture* picture, TransferBuffer* buffer, KnownName* name) {
  if (!HoldFirstPiece(picture, buffer)) {
    return false;
  }
  const std::size_t first = FirstPieceOf(picture->size);
  if (!ReadPiece(holder, HolderPart(*buffer), first)) {
    return false;
  }
  name->digest = DigestOf(HolderPart(*buffer), first);
  name->digested = true;
  if (name->digest != picture->digest ||
      std::memcmp(HolderPart(*buffer), PicturePart(*buffer), first) != 0) {
    return false;
  }
  while (picture->position < picture->size) {
    std::size_t length = 0;
    if (!ReadNextPiece(picture, buffer, &length) ||
        !ReadPiece(holder, HolderPart(*buffer), length) ||
        std::memcmp(HolderPart(*buffer), PicturePart(*buffer), length) != 0) {
      return false;
    }
  }
  return true;
}

// What the run's memory tells of the name: another picture (true), or
// nothing that spares a look at the disk (false).
bool KnownAnother(const KnownName* name, Picture* picture, TransferBuffer* buffer) {
  if (name == nullptr) {
    return false;
  }
  if (name->size != picture->size) {
    return true;
  }
  // The same size: the digests of the first pieces tell most pictures
  // apart. One that cannot be read is another picture to every name.
  return name->digested && (!HoldFirstPiece(picture, buffer) || name->digest != picture->digest);
}

}  // namespace

void Remember(SecondNames* known, CalendarTime second, unsigned number, const KnownName& name) {
  SecondNames::Second& names = known->seconds[second];
  names.lastUsed = ++known->uses;
  if (names.names.size() <= number) {
    names.names.resize(number + 1);
  }
  names.names[number] = name;
  names.names[number].known = true;
  ForgetOldest(known);
}

const KnownName* Recall(SecondNames* known, CalendarTime second, unsigned number) {
  const auto found = known->seconds.find(second);
  if (found == known->seconds.end() || found->second.names.size() <= number ||
      !found->second.names[number].known) {
    return nullptr;
  }
  found->second.lastUsed = ++known->uses;
  return &found->second.names[number];
}

// How often a name that vanishes between its look-up and its open is looked
// at again before it counts as blocked.
constexpr int kLooksAtAMovingName = 100;

bool JudgeName(const std::string& path, CalendarTime second, unsigned number, Picture* picture,
               Judge* judge, const BeforeLookUp& beforeLookUp, NameHolder* holder) {
  // No Windows file name holds a wildcard, and no copy's name does either:
  // an extension typed with one (* or MP?) would leave the pictures without
  // theirs.
  if (path.find_first_of("*?", path.size() - judge->settings->extension.size()) !=
      std::string::npos) {
    *holder = NameHolder::kBlocked;
    return true;
  }
  if (KnownAnother(Recall(&judge->known, second, number), picture, &judge->buffer)) {
    *holder = NameHolder::kAnotherPicture;
    return true;
  }
  if (!beforeLookUp(path)) {
    return false;
  }
  // A name found taken and then gone at its open is being renamed over by
  // another program (a file system in user space replaces a name in two
  // steps): it is looked at again, until it holds still.
  std::FILE* opened = nullptr;
  KnownName found;
  Status open = Status::kNotFound;
  for (int look = 0; look < kLooksAtAMovingName && open == Status::kNotFound; ++look) {
    const Status name = LookUpName(path);
    if (name == Status::kNotFound) {
      *holder = NameHolder::kFree;
      return true;
    }
    open = name == Status::kExists ? OpenForReading(path, &opened, &found.size) : Status::kFailed;
  }
  if (open != Status::kOk) {
    *holder = open == Status::kNoHandles ? NameHolder::kUntold : NameHolder::kBlocked;
    return true;
  }
  const ReadFile file(opened);
  const bool same =
      found.size == picture->size && HoldsPicture(file.get(), picture, &judge->buffer, &found);
  Remember(&judge->known, second, number, found);
  *holder = same ? NameHolder::kThisPicture : NameHolder::kAnotherPicture;
  return true;
}

bool ChooseName(Picture* picture, CalendarTime second, std::string* path, unsigned* number,
                NameHolder* holder, Judge* judge, const BeforeLookUp& beforeLookUp) {
  for (;;) {
    if (!JudgeName(*path, second, *number, picture, judge, beforeLookUp, holder)) {
      return false;
    }
    if (*holder != NameHolder::kAnotherPicture || picture->unreadable) {
      return true;
    }
    if (*number >= kLastCopyNumber) {
      *holder = NameHolder::kBlocked;  // no number is left for it
      return true;
    }
    (void)MakeStampName(second, *judge->settings, path, ++*number);  // named it before
  }
}
