// The files of a walk taken up ahead of their turn: read, replaced and
// written to their temporary files on a second thread, flushed to disk by
// several threads at once, and handed back in the walk's order for their
// rename.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TwTextFile.h"

namespace tw {

// What became of one file before its turn.
struct TPrepared {
  enum TKind {
    Unchanged,   // no pair finds anything
    Changed,     // Writer holds the new content, flushed; Replace puts it in place
    ReadError,   // reading, decoding or applying the pairs failed
    WriteError,  // writing or flushing the temporary file failed; none is left
    Large,       // too large to take up ahead: processed in its turn
    Again,       // no descriptor or memory was left for it: taken up again alone
  };
  TKind Kind = Unchanged;
  std::unique_ptr<TTextWriter> Writer;
  plat::TFileStamp Stamp;  // of the file when its reading began
  // Where the file was found when it was taken up: its turn goes there too.
  std::shared_ptr<const plat::TFileTarget> Target;
};

// One file of the walk, in the walk's order.
struct TAheadFile {
  std::u16string Path;
  std::shared_ptr<const plat::TFolder> Folder;  // held open by the walk
  std::u16string Name;                          // in Folder
  // Reached through a link, so maybe another name of a file of the walk:
  // taken up only once the files before it are finished, and the files
  // after it only once it is.
  bool Alone = false;
};

// One file taken up on the preparing thread: Changed comes with a writer
// that holds the whole new content, written out but not flushed yet.
using TPrepareFile = std::function<TPrepared(const TAheadFile& file)>;

// What the next folder of the walk gives, called on the preparing thread
// whenever every file known so far is taken up: More gets the folder's files.
enum class TListed { Folder, Later, End };
using TListNext = std::function<TListed(std::vector<TAheadFile>& more)>;

class TFileQueue {
 public:
  // At most Window files are taken up ahead of the one in turn; Flushers
  // threads flush their temporary files, so that the file system can commit
  // many flushes at once.
  TFileQueue(TPrepareFile prepare, TListNext listNext, size_t window, size_t flushers);
  // Drops what is not taken and ends the threads.
  ~TFileQueue();
  TFileQueue(const TFileQueue&) = delete;
  TFileQueue& operator=(const TFileQueue&) = delete;

  // The outcome of the next file of the walk, once it is complete up to its
  // rename; waits for it. The file before it counts as finished from now on.
  TPrepared Take();
  // A listing that was Later may be ready now.
  void ListAgain();
  // Drops every file not taken, their temporary files removed, and lists no
  // more; waits for the threads to leave the walk's files.
  void Drop();

 private:
  enum TState { Waiting, Flushing, Ready };
  struct TSlot {
    TState State = Waiting;
    TPrepared Out;
  };

  void PrepareLoop();
  void FlushLoop();
  bool MayPrepare() const;
  bool MayList() const;
  TSlot& Slot(size_t i) { return FSlots[i - FBase]; }

  TPrepareFile FPrepare;
  TListNext FListNext;
  size_t FWindow;
  size_t FMaxFlushers;
  size_t FIdleFlushers = 0;  // flushing threads waiting for a file
  std::mutex FLock;
  // Each kind of thread waits on its own, so that a change wakes only the
  // threads it concerns: the preparer (the driver moved on, listing may go
  // on), the flushing threads (a file to flush), the driver (a file is
  // ready, or no thread is busy any more).
  std::condition_variable FPrepareWake, FFlushWake, FReadyWake;
  // The files from FBase on, known so far; earlier ones are finished.
  std::deque<TAheadFile> FFiles;
  std::deque<TSlot> FSlots;
  size_t FBase = 0;
  std::deque<size_t> FFlushJobs;  // files waiting for a flusher, oldest first
  size_t FNext = 0;               // the next file the preparer takes up
  size_t FTaken = 0;              // files handed to the driver
  size_t FFinished = 0;           // files the driver is done with
  size_t FBarrier = 0;            // files below this one must be finished first
  size_t FBusy = 0;               // threads working on a file of the walk
  bool FListLater = false;        // the last listing said Later
  bool FListEnd = false;          // the walk has no folder left
  bool FDropped = false;
  bool FStop = false;
  std::vector<std::thread> FFlushers;  // the preparer's to add to, under FLock
  std::thread FPreparer;
};

}  // namespace tw
