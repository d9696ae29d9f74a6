// The walk's stream as the run takes it: with a window of N, files are taken
// up ahead of their turn (read, replaced and written to their temporary files
// on a second thread, flushed to disk by several threads at once) and handed
// back in the walk's order for their rename; with a window of 0 every step
// comes straight from the walk and every file is taken up in its turn.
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

#include "TwPipeline.h"
#include "TwWalk.h"

namespace tw {

// What became of one file before its turn.
struct TPrepared {
  enum TKind {
    Unchanged,   // no pair finds anything
    Changed,     // File holds the new content, flushed; the pipeline's Save puts it in place
    ReadError,   // reading, decoding or applying the pairs failed
    WriteError,  // writing or flushing the temporary file failed; none is left
    Large,       // too large to take up ahead: processed in its turn
    Again,       // not taken up ahead (no window, no descriptor, memory or
                 // thread was left for it): taken up in its turn, alone
  };
  TKind Kind = Again;
  TReplacedFile File;  // with its stamp of when its reading began
  // Where the file was found when it was taken up: its turn goes there too.
  std::shared_ptr<const plat::TFileTarget> Target;
};

// Takes one file of the walk up on the preparing thread: Changed comes with
// the whole new content, complete but not flushed yet.
using TPrepareFile = std::function<TPrepared(const TWalkStep& file)>;

// Starts a thread; throws std::system_error when none can be started.
using TStartThread = std::function<std::thread(std::function<void()> body)>;
std::thread StartThread(std::function<void()> body);

class TFileQueue {
 public:
  // At most Window files are taken up ahead of the one in turn (0: none),
  // from at most FoldersAhead folders listed ahead of it; Flushers threads
  // flush their temporary files, so that the file system can commit many
  // flushes at once. Threads are started through Start. A thread that cannot
  // be started, or a failure of the listing or of memory ahead, ends the
  // taking up ahead: from that step on the stream goes on with a window of 0.
  TFileQueue(TWalk& walk, TPrepareFile prepare, size_t window, size_t foldersAhead, size_t flushers,
             TStartThread start = StartThread);
  // Drops what is not taken and ends the threads.
  ~TFileQueue();
  TFileQueue(const TFileQueue&) = delete;
  TFileQueue& operator=(const TFileQueue&) = delete;

  // The next step of the walk; false at its end. The file given before
  // counts as finished from now on. Throws what TWalk::Next throws, once
  // nothing is taken up ahead any more.
  bool Next(TWalkStep& step);
  // What became of the file Next gave last, once it is complete up to its
  // rename; waits for it. Again where it was not taken up ahead.
  TPrepared Take();
  // Whether Take would wait now: the file Next gave last is still being
  // taken up ahead.
  bool TakeWaits();
  // Drops every file not taken, their temporary files removed; from here on
  // the window is 0. Waits for the threads to leave the walk's files.
  void Drop();
  // Whether files are still taken up ahead.
  bool Ahead();
  // Lets a saved file go on a flushing thread: closing the old file may free
  // its space, which the system can take its time for. Where no thread is
  // there for it, or as many wait as files may be taken up ahead, it goes
  // here.
  void LetGo(TReplacedFile&& saved);

 private:
  enum TState { Waiting, Flushing, Ready };
  struct TItem {
    TWalkStep Step;
    TState State = Waiting;
    TPrepared Out;
  };

  void PrepareLoop();
  void PrepareStep(std::unique_lock<std::mutex>& l);
  void FlushLoop();
  bool Producing() const { return !FDropped && !FBroken; }
  bool MayPrepare() const;
  bool MayList() const;
  TItem& Item(size_t i) { return FItems[i - FBase]; }
  // With the lock held; a thread that does not wait is not woken, which
  // saves a system call for every step.
  void WakeDriver() {
    if (FDriverWaits) FReadyWake.notify_all();
  }
  // With the lock held, where a step became known or ready: the driver is
  // woken once a run of steps from the one it waits for is ready, or once
  // nothing else would wake it, so that it takes them in one go instead of
  // sleeping and waking for each.
  void WakeDriverForRun();
  void WakePreparer() {
    if (FPreparerWaits) FPrepareWake.notify_all();
  }
  size_t End() const { return FBase + FItems.size(); }
  void Flush(size_t i);

  TWalk& FWalk;
  TPrepareFile FPrepare;
  TStartThread FStart;
  const size_t FWindow;
  const size_t FFoldersAhead;
  size_t FMaxFlushers;
  size_t FIdleFlushers = 0;  // flushing threads waiting for a file
  std::mutex FLock;
  // Each kind of thread waits on its own, so that a change wakes only the
  // threads it concerns: the preparer (the driver moved on), the flushing
  // threads (a file to flush), the driver (a step is known, a file ready, or
  // no thread is busy any more).
  std::condition_variable FPrepareWake, FFlushWake, FReadyWake;
  // The steps from FBase on, known so far; earlier ones are finished.
  std::deque<TItem> FItems;
  size_t FBase = 0;
  std::deque<size_t> FFlushJobs;  // files waiting for a flusher, oldest first
  size_t FNext = 0;               // the next step the preparer looks at
  size_t FGiven = 0;              // steps handed to the driver
  size_t FFinished = 0;           // steps the driver is done with
  size_t FBarrier = 0;            // steps below this one must be finished first
  size_t FInFlight = 0;           // files taken up and not handed over yet, or not let go
  size_t FListed = 0;             // folders the walk had listed at its last step
  size_t FDriverListing = 0;      // the listing of the driver's last step
  size_t FBusy = 0;               // threads working on a step of the walk
  bool FWalkEnd = false;          // the walk has no step left
  bool FDropped = false;          // no window any more
  bool FBroken = false;           // the preparer met a failure of its own
  bool FStop = false;
  bool FDriverWaits = false, FPreparerWaits = false;
  size_t FDriverWaitsFor = 0;  // the step the driver waits for
  bool FLastDirect = false;    // the driver's last step came straight from the walk
  // A step the preparer got from the walk and could not add: the first step
  // after the known ones.
  TWalkStep FHeld;
  bool FHasHeld = false;
  std::deque<TReplacedFile> FLetGo;    // saved files to let go, each in FInFlight
  std::vector<std::thread> FFlushers;  // the preparer's to add to, under FLock
  std::thread FPreparer;
};

}  // namespace tw
