// The copy of a whole card: the survey of its folders, a run for each of
// their kinds of file, and the verdict.
#include "engine/card.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/console.h"
#include "engine/engine.h"
#include "engine/mac_notes.h"
#include "engine/progress.h"
#include "engine/transfer.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace tolvex {

namespace {

// Folders are looked into this deep below the card, and no further: a
// card's own are two or three deep.
constexpr int kDeepest = 8;

// The files outside the picture folders named one by one, at most; the
// rest are counted.
constexpr std::size_t kMostNamedOutside = 100;

// One entry of a folder, as the survey takes it.
struct Found {
  std::string name;
  EntryKind kind = EntryKind::kOther;
  std::uint64_t size = 0;
};

// Every entry of `folder` but "." and "..", in the order of their names;
// the system's words for a failure in `reason`.
Status ListFolder(const std::string& folder, std::vector<Found>* entries, std::string* reason) {
  entries->clear();
  Listing* listing = nullptr;
  SourceEntry entry;
  ForgetSystemReason();
  Status status = ListFirst(SearchPattern{folder, "*"}, &listing, &entry);
  if (status == Status::kEnd) {
    return Status::kOk;
  }
  while (status == Status::kOk) {
    if (entry.name != "." && entry.name != "..") {
      entries->push_back(Found{entry.name, entry.kind, entry.size});
    }
    ForgetSystemReason();
    status = ListNext(listing, &entry);
  }
  if (listing != nullptr) {
    ListClose(listing);
  }
  *reason = SystemReason();
  std::sort(entries->begin(), entries->end(),
            [](const Found& a, const Found& b) { return a.name < b.name; });
  return status == Status::kEnd ? Status::kOk : status;
}

// The report of a folder of the card that could not be listed (`listed`,
// the system's words for it `reason`).
void ReportUnlisted(const std::string& folder, Status listed, const std::string& reason) {
  PrintEndReport(listed == Status::kNoHandles ? End::kNoHandles : End::kSourceUnlisted, folder,
                 reason);
}

// The extension of `name`, the text after its last dot, as it is spelled
// there; empty where it has none (no dot, a dot last, or only the dot that
// hides a name on POSIX).
std::string ExtensionOf(const std::string& name) {
  const std::string::size_type dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

// The files a system keeps of a folder's own (how the Mac's Finder and
// Windows' Explorer show it), never pictures.
bool IsFolderNotes(const std::string& name) {
  const std::string lower = AsciiLowerCase(name);
  return lower == ".ds_store" || lower == "thumbs.db" || lower == "desktop.ini";
}

// Whether the file at `path` begins as a Mac's notes do.
bool HoldsMacNotes(const std::string& path, const std::string& name) {
  std::FILE* file = nullptr;
  if (OpenForReading(path, &file) != Status::kOk) {
    return false;
  }
  const ReadingOwner owner(file);
  unsigned char first[4] = {};
  const std::size_t read = std::fread(first, 1, sizeof first, file);
  return IsMacNotes(name, first, read);
}

// A picture folder, and the kinds of file it holds.
struct PictureFolder {
  std::string path;                // ends in kDirSeparator
  std::set<std::string> extensions;  // each spelled in lower case
};

// What the survey of the card found.
struct Survey {
  std::vector<PictureFolder> folders;     // in the order of their paths
  std::uint64_t files = 0;                // of them, to be copied
  std::uint64_t bytes = 0;
  std::vector<LeftBehind> leftBehind;     // files of theirs no run copies
  std::vector<std::string> outside;       // files outside them, not copied
  std::uint64_t outsideUnnamed = 0;       // more of those, beyond the named
  bool unread = false;  // a picture folder could not be listed: its report is written
};

// The card's own hidden files and folders of the systems that read it (a
// Mac's Spotlight and trash, Windows' volume information and recycle bin),
// outside its picture folders: never a camera's.
bool IsSystemsOwn(const std::string& name) {
  const std::string lower = AsciiLowerCase(name);
  return name.compare(0, 1, ".") == 0 || lower == "system volume information" ||
         lower == "$recycle.bin";
}

// Names `path`, outside the picture folders, as not copied: one by one up
// to kMostNamedOutside, then counted.
void NoteOutside(const std::string& path, Survey* survey) {
  if (survey->outside.size() < kMostNamedOutside) {
    survey->outside.push_back(path);
  } else {
    ++survey->outsideUnnamed;
  }
}

// Names every file below the folder `path`, outside the picture folders, as
// not copied; a folder too deep to look into, or that cannot be listed, is
// named itself, as formatting erases it too.
void NameOutside(const std::string& path, int depth, Survey* survey) {
  std::vector<Found> entries;
  std::string reason;
  if (depth > kDeepest || ListFolder(path, &entries, &reason) != Status::kOk) {
    NoteOutside(path, survey);
    return;
  }
  for (const Found& found : entries) {
    if (IsSystemsOwn(found.name)) {
      continue;
    }
    if (found.kind == EntryKind::kFolder) {
      NameOutside(path + found.name + kDirSeparator, depth + 1, survey);
    } else {
      NoteOutside(path + found.name, survey);
    }
  }
}

// Takes the file `found` of the picture folder `folder` in: by its
// extension for a run, or left behind where no run can copy it, or passed
// over where it is a system's notes on a file or folder.
void TakeInFile(const Found& found, PictureFolder* folder, Survey* survey) {
  const std::string path = folder->path + found.name;
  const std::string extension = ExtensionOf(found.name);
  if (IsFolderNotes(found.name) ||
      (extension.empty() && HoldsMacNotes(path, found.name))) {
    PrintLine("passing over the folder's metadata file " + path);
    return;
  }
  if (found.kind != EntryKind::kFile) {
    survey->leftBehind.push_back(LeftBehind{"unable to open file " + path, ""});
    return;
  }
  if (extension.empty()) {
    survey->leftBehind.push_back(LeftBehind{"unable to copy the file without extension " + path, ""});
    return;
  }
  // No copy's name may hold a wildcard (no Windows file's can), so a run
  // over such an extension could copy nothing.
  if (extension.find_first_of("*?") != std::string::npos) {
    survey->leftBehind.push_back(
        LeftBehind{"unable to copy the file with a wildcard in its extension " + path, ""});
    return;
  }
  // Every extension spelled in lower case, as the listing ignores its
  // case, and as tolvex's own default ("jpg") is.
  folder->extensions.insert(AsciiLowerCase(extension));
  ++survey->files;
  survey->bytes += found.size;
}

// Takes in the picture folder `path` and every folder below it; one that
// cannot be listed is reported, and the others are taken in all the same.
void TakeInPictureFolder(const std::string& path, int depth, Survey* survey) {
  std::vector<Found> entries;
  std::string reason;
  const Status listed = ListFolder(path, &entries, &reason);
  if (listed != Status::kOk) {
    ReportUnlisted(path, listed, reason);
    survey->unread = true;
    return;
  }
  PictureFolder folder;
  folder.path = path;
  std::vector<std::string> below;
  for (const Found& found : entries) {
    if (found.kind == EntryKind::kFolder && depth < kDeepest) {
      below.push_back(path + found.name + kDirSeparator);
    } else {
      TakeInFile(found, &folder, survey);
    }
  }
  if (!folder.extensions.empty()) {
    survey->folders.push_back(std::move(folder));
  }
  for (const std::string& inside : below) {
    TakeInPictureFolder(inside, depth + 1, survey);
  }
}

// Whether the folder `path` (which ends in its separator) is named DCIM,
// in whichever case. ('/' separates too where the separator is '\'.)
bool IsDcim(const std::string& path) {
  const std::string separators = std::string(1, kDirSeparator) + "/";
  const std::string::size_type name =
      path.size() < 2 ? std::string::npos : path.find_last_of(separators, path.size() - 2);
  const std::string last = path.substr(name == std::string::npos ? 0 : name + 1);
  return AsciiLowerCase(last) == std::string("dcim") + kDirSeparator;
}

// Surveys the card: its picture folders and what they hold, and what
// stands outside them. Gives the status a card that cannot be surveyed
// ends with, its report written; kEveryPicture where it can.
int SurveyCard(const std::string& card, Survey* survey) {
  std::vector<Found> entries;
  std::string reason;
  const Status listed = ListFolder(card, &entries, &reason);
  if (listed != Status::kOk) {
    ReportUnlisted(card, listed, reason);
    PrintLine("Do not format the card!!! Nothing was copied from it.");
    return kCutShort;
  }
  // The card's DCIM given for the card is taken as the card's: its folders
  // are the picture folders, as they would be from the card's root.
  if (IsDcim(card)) {
    TakeInPictureFolder(card, 0, survey);
  } else if (const auto dcim =
                 std::find_if(entries.begin(), entries.end(),
                              [](const Found& found) {
                                return found.kind == EntryKind::kFolder &&
                                       AsciiLowerCase(found.name) == "dcim";
                              });
             dcim != entries.end()) {
    TakeInPictureFolder(card + dcim->name + kDirSeparator, 0, survey);
    for (const Found& found : entries) {
      if (&found == &*dcim || IsSystemsOwn(found.name)) {
        continue;
      }
      if (found.kind == EntryKind::kFolder) {
        NameOutside(card + found.name + kDirSeparator, 1, survey);
      } else {
        NoteOutside(card + found.name, survey);
      }
    }
  } else {
    // No DCIM (a Mavica's floppy): the card's own files are its pictures.
    PictureFolder folder;
    folder.path = card;
    for (const Found& found : entries) {
      if (found.kind == EntryKind::kFolder) {
        if (!IsSystemsOwn(found.name)) {
          NameOutside(card + found.name + kDirSeparator, 1, survey);
        }
      } else {
        TakeInFile(found, &folder, survey);
      }
    }
    if (!folder.extensions.empty()) {
      survey->folders.push_back(std::move(folder));
    }
  }
  if (survey->folders.empty() && survey->leftBehind.empty() && !survey->unread) {
    PrintLine("No pictures found on the card " + card);
    PrintLine("");
    PrintLine("Do not format the card!!! Nothing was copied from it:");
    PrintLine("is this the card, and is it in its reader?");
    return kCutShort;
  }
  return kEveryPicture;
}

// The worse of two statuses: 1 over 2 over 0.
int Worse(int a, int b) {
  if (a == kCutShort || b == kCutShort) {
    return kCutShort;
  }
  return a == kPictureNotCopied || b == kPictureNotCopied ? kPictureNotCopied : kEveryPicture;
}

std::string Files(long long count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

// The card's last lines: what stands outside its picture folders, what was
// left behind, and whether it may be formatted.
void PrintVerdict(const Survey& survey, const RunOutcome& whole, const std::string& destination,
                  int status) {
  if (!survey.outside.empty()) {
    PrintLine("");
    PrintLine("Not copied, outside the card's picture folders:");
    for (const std::string& path : survey.outside) {
      PrintLine(path);
    }
    if (survey.outsideUnnamed > 0) {
      PrintLine("and " + Files(static_cast<long long>(survey.outsideUnnamed)) + " more");
    }
  }
  PrintLine("");
  if (status == kCutShort) {
    PrintLine("Do not format the card!!! The copy was cut short (see the report above):");
    PrintLine("mend what it says, then run tolvex-card again.");
    return;
  }
  if (status == kPictureNotCopied) {
    PrintLine(whole.leftBehind.size() == 1
                  ? std::string("1 file of the card was left behind:")
                  : Files(static_cast<long long>(whole.leftBehind.size())) +
                        " of the card were left behind:");
    for (const LeftBehind& file : whole.leftBehind) {
      PrintLine(file.line);
      if (!file.reason.empty()) {
        PrintLine(file.reason);
      }
    }
    PrintLine("");
    PrintLine("Do not format the card!!! Not every file was copied:");
    PrintLine("copy those above by hand, or run tolvex-card again.");
    return;
  }
  PrintLine("The card is copied: every file of its picture folders is in " + destination);
  PrintLine(Files(whole.copied + whole.there) + ", " + std::to_string(whole.copied) +
            " copied now and " + std::to_string(whole.there) + " there already.");
  PrintLine(survey.outside.empty() ? "You may format the card."
                                   : "You may format the card, which also erases the files named "
                                     "above.");
}

}  // namespace

int CopyCard(const CardSettings& settings) {
  // Copies kept on the card would go with it when it is formatted: nothing
  // is copied into a folder of the card (of the card's root, where its
  // DCIM is given for the card).
  const std::string root =
      IsDcim(settings.card) ? settings.card + ".." + kDirSeparator : settings.card;
  if (FolderHolds(root, settings.destinationDir) == Status::kOk) {
    PrintLine("The destination " + settings.destinationDir + " is on the card " + settings.card);
    PrintLine("");
    PrintLine("Do not format the card!!! Nothing was copied from it:");
    PrintLine("copy it to a folder that is not on the card.");
    return kCutShort;
  }
  Survey survey;
  const int surveyed = SurveyCard(settings.card, &survey);
  if (surveyed != kEveryPicture) {
    return surveyed;
  }
  StartCardProgress(survey.files, survey.bytes);
  RunOutcome whole;
  int status = survey.leftBehind.empty() ? kEveryPicture : kPictureNotCopied;
  bool cutShort = false;  // by a run: the runs after it are not begun
  bool first = true;
  for (const PictureFolder& folder : survey.folders) {
    for (const std::string& extension : folder.extensions) {
      if (cutShort) {
        break;
      }
      if (!first) {
        PrintLine("");
      }
      first = false;
      PrintLine("copying the ." + extension + " files of " + folder.path);
      RunSettings run;
      run.sourceDir = folder.path;
      run.destinationDir = settings.destinationDir;
      run.extension = extension;
      RunOutcome outcome;
      const int ran = RunCopy(run, &outcome);
      cutShort = ran == kCutShort;
      status = Worse(status, ran);
      whole.copied += outcome.copied;
      whole.there += outcome.there;
      for (LeftBehind& file : outcome.leftBehind) {
        whole.leftBehind.push_back(std::move(file));
      }
    }
  }
  for (const LeftBehind& file : survey.leftBehind) {
    whole.leftBehind.push_back(file);
  }
  if (survey.unread) {
    status = kCutShort;  // a picture folder that could not be read, reported above
  }
  PrintVerdict(survey, whole, settings.destinationDir, status);
  return status;
}

}  // namespace tolvex
