// The platform layer's services under the names the fault seam calls
// (Real...), for the test build alone: included just before the layer's
// own source, so that the seam's functions take the services' names.
#ifndef TOLVEX_TESTS_SEAM_REAL_NAMES_H
#define TOLVEX_TESTS_SEAM_REAL_NAMES_H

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
#define MendFileTimes RealMendFileTimes

#endif  // TOLVEX_TESTS_SEAM_REAL_NAMES_H
