// The texts the program writes, with '\n' line ends and paths with '/':
// OnScreen and Shown (target.h) turn them into what the program under test
// shows.
#ifndef TOLVEX_TESTS_E2E_TRANSCRIPT_H
#define TOLVEX_TESTS_E2E_TRANSCRIPT_H

#include <map>
#include <string>
#include <utility>
#include <vector>

std::string Banner();
std::string Help();
std::string Pause();
// The reports that end a run, each with the system's own words for what
// happened on a line of its own where `reason` is not empty.
std::string DestinationReport(const std::string& path, const std::string& reason = "");
// The report of a source too large for the destination's file system.
std::string TooLargeReport(const std::string& sourcePath, const std::string& reason = "");
// The report of a source folder that is missing, or whose listing fails.
std::string SourceReport(const std::string& folder, const std::string& reason = "");
// The report of a run stopped (interrupted, terminated, hung up) at `path`.
std::string StopReport(const std::string& path);
// The report of a copy its disk gave back other than written, or not at all.
std::string DamagedReport(const std::string& sourcePath, const std::string& reason = "");
// The report of a copy that could not be read back past the system's memory.
std::string UnverifiedReport(const std::string& sourcePath);
// The report of a run out of file handles at `path`.
std::string HandlesReport(const std::string& path, const std::string& reason = "");
// The report, after the count, of the files a run left behind: each its
// line (what, and its whole path as the program shows it) and the system's
// words for it, where there are any.
std::string LeftBehindReport(const std::vector<std::pair<std::string, std::string>>& files);
// The system's words for a failure, as the program under test gives them:
// strerror's on POSIX, FormatMessage's on Windows.
std::string Reason(const std::string& posix, const std::string& windows);
std::string Counted(int copies);  // the empty line and the closing count
// The closing count's end, for a case that waits for it or finds it missing.
inline constexpr char kCountEnd[] = " files copied and renamed successfully.";
// Each text as a line of its own.
std::string Lines(const std::vector<std::string>& lines);

// The two lines of a copy of `source` to `copy`, as the program shows them.
std::string ReadingWriting(const std::string& source, const std::string& copy);
// The same for a/`source` copied to temp/`copy`, the fixture's folders.
std::string Copied(const std::string& source, const std::string& copy);
// The empty line and the line of a picture that is there already.
std::string Skipped();
// The line of an entry that cannot be opened, of a picture that cannot be
// read, and of one whose time cannot be read: each ends with its name.
std::string UnableToOpen(const std::string& name);
std::string UnableToRead(const std::string& name);
std::string UnableToReadTime(const std::string& name);

// Each name in `folder`, in the listing's order, turned into the lines
// `linesFor` gives for it.
std::string InListingOrder(const std::string& folder,
                           const std::map<std::string, std::string>& linesFor);

#endif  // TOLVEX_TESTS_E2E_TRANSCRIPT_H
