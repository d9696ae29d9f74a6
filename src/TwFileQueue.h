// The files of a folder taken up ahead of their turn: read, replaced and
// written to their temporary files on a second thread, flushed to disk by a
// few threads at once, and handed back in the walk's order for their rename.
#pragma once

#include <condition_variable>
#include <cstddef>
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
  };
  TKind Kind = Unchanged;
  std::unique_ptr<TTextWriter> Writer;
};

// One file of a folder, in the walk's order.
struct TAheadFile {
  std::u16string Path;
  // Reached through a link, so maybe another name of a file of the folder:
  // taken up only once the files before it are finished, and the files
  // after it only once it is.
  bool Alone = false;
};

// One file taken up on the preparing thread: Changed comes with a writer
// that holds the whole new content, written out but not flushed yet.
using TPrepareFile = std::function<TPrepared(const std::u16string& path)>;

class TFileQueue {
 public:
  // At most Window files are taken up ahead of the one in turn; Flushers
  // threads flush their temporary files, so that the file system can commit
  // many flushes at once.
  TFileQueue(TPrepareFile prepare, size_t window, size_t flushers);
  // Drops what is not taken and ends the threads.
  ~TFileQueue();
  TFileQueue(const TFileQueue&) = delete;
  TFileQueue& operator=(const TFileQueue&) = delete;

  // The files of the next folder, in the walk's order; those before must all
  // be taken or dropped.
  void Start(std::vector<TAheadFile> files);
  // The outcome of the next file, once it is complete up to its rename;
  // waits for it. The file before it counts as finished from now on.
  TPrepared Take();
  // Drops every file not taken, their temporary files removed; waits for a
  // flush in progress. Returns once no thread works on the folder any more.
  void Drop();

 private:
  enum TState { Waiting, Flushing, Ready };
  struct TSlot {
    TState State = Waiting;
    TPrepared Out;
  };

  void PrepareLoop();
  void FlushLoop();
  // The preparer may take up file I: within the window, and no file before
  // it that must be finished first is still in the driver's hands.
  bool MayPrepare() const;

  TPrepareFile FPrepare;
  size_t FWindow;
  std::mutex FLock;
  std::condition_variable FWake;
  std::vector<TAheadFile> FFiles;
  std::vector<TSlot> FSlots;
  std::vector<size_t> FFlushJobs;  // slots waiting for a flusher, oldest first
  size_t FNext = 0;                // the next file the preparer takes up
  size_t FTaken = 0;               // files handed to the driver
  size_t FFinished = 0;            // files the driver is done with
  size_t FBarrier = 0;             // files up to this one must be finished first (+1; 0: none)
  size_t FBusy = 0;                // threads working on a file of this folder
  unsigned FGeneration = 0;        // counts folders and drops
  bool FStop = false;
  std::vector<std::thread> FThreads;
};

}  // namespace tw
