// The win32 platform layer under the names the fault seam calls (Real...),
// for the test build alone.
#define ListFirst RealListFirst
#define ListNext RealListNext
#define ListClose RealListClose
#define FolderFromArgument RealFolderFromArgument
#define BeginConsoleOutput RealBeginConsoleOutput
#define EndConsoleOutput RealEndConsoleOutput
#define CatchStops RealCatchStops
#define StopAsked RealStopAsked
#define ReleaseStops RealReleaseStops
#define LocalFields RealLocalFields
#define OpenForReading RealOpenForReading
#define LookUpName RealLookUpName
#define OpenNewCopy RealOpenNewCopy
#define WriteToCopy RealWriteToCopy
#define NewCopiesOpenAtOnce RealNewCopiesOpenAtOnce
#define StartWriteBack RealStartWriteBack
#define SyncNewCopies RealSyncNewCopies
#define NameNewCopy RealNameNewCopy
#define StartHelperThread RealStartHelperThread
#define JoinHelperThread RealJoinHelperThread
#define SyncFolder RealSyncFolder
#define SyncFoundFiles RealSyncFoundFiles
#define DiscardNewCopy RealDiscardNewCopy
#define SetFileTimes RealSetFileTimes
#include "platform/platform_win32.cpp"  // NOLINT(bugprone-suspicious-include)
