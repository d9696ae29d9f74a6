// The walk's stream with a window: one preparing thread that walks ahead and
// takes the files up in order, several flushing threads, and the driver
// taking the steps in order. Whatever fails ahead (a listing, memory, a
// thread) only ends the taking up ahead: the driver then walks on itself,
// from the first step not known yet, and meets a real error there.
#include "TwFileQueue.h"

#include <exception>
#include <new>
#include <utility>

namespace tw {

std::thread StartThread(std::function<void()> body) {
  return std::thread(std::move(body));
}

TFileQueue::TFileQueue(TWalk& walk, TPrepareFile prepare, size_t window, size_t foldersAhead,
                       size_t flushers, TStartThread start)
    : FWalk(walk),
      FPrepare(std::move(prepare)),
      FStart(std::move(start)),
      FWindow(window),
      FFoldersAhead(foldersAhead < 1 ? 1 : foldersAhead) {
  FMaxFlushers = flushers < 1 ? 1 : flushers;
  if (FWindow == 0) {
    FDropped = true;
    return;
  }
  try {
    // Room for every flushing thread first: one that is started is kept.
    FFlushers.reserve(FMaxFlushers);
    // The preparing thread starts last: from then on it alone adds flushing
    // threads, under the lock.
    FPreparer = FStart([this] { PrepareLoop(); });
  } catch (...) {
    FDropped = true;  // no thread: every file in its turn
  }
}

TFileQueue::~TFileQueue() {
  Drop();
  {
    std::lock_guard<std::mutex> l(FLock);
    FStop = true;
  }
  FPrepareWake.notify_all();
  FFlushWake.notify_all();
  // The preparer first, so that no flushing thread is added while they are joined.
  if (FPreparer.joinable()) FPreparer.join();
  for (std::thread& t : FFlushers) t.join();
}

bool TFileQueue::MayPrepare() const {
  if (!Producing() || FNext >= End()) return false;
  const TItem& item = FItems[FNext - FBase];
  return item.Step.Kind == TWalkStep::Entry ||
         (FInFlight < FWindow && FFinished >= FBarrier && (!item.Step.Link || FFinished >= FNext));
}

// Folders listed ahead are counted from the listing of the driver's step;
// folders that give no step (empty, or not to be opened) do not move that
// step on, so a driver that has every known step may always have the next.
bool TFileQueue::MayList() const {
  return Producing() && !FWalkEnd && FNext == End() && FInFlight < FWindow &&
         (FListed < FDriverListing + FFoldersAhead || FGiven == End());
}

// Steps ready in a row from the one the driver waits for, at which it is
// woken while the preparer goes on.
constexpr size_t kReadyRun = 16;

void TFileQueue::WakeDriverForRun() {
  if (!FDriverWaits) return;
  // Nothing but this may wake it: the preparer waits, or has left the walk.
  if (FPreparerWaits || !Producing() || FWalkEnd) {
    FReadyWake.notify_all();
    return;
  }
  size_t i = FDriverWaitsFor;
  while (i < FNext && i - FDriverWaitsFor < kReadyRun && Item(i).State == Ready) ++i;
  if (i - FDriverWaitsFor == kReadyRun) FReadyWake.notify_all();
}

void TFileQueue::PrepareLoop() {
  std::unique_lock<std::mutex> l(FLock);
  for (;;) {
    // A driver waiting for steps taken up already goes on while this waits.
    if (FDriverWaits && !(FStop || MayPrepare() || MayList())) FReadyWake.notify_all();
    FPreparerWaits = true;
    FPrepareWake.wait(l, [this] { return FStop || MayPrepare() || MayList(); });
    FPreparerWaits = false;
    if (FStop) return;
    if (MayPrepare()) {
      PrepareStep(l);
      continue;
    }
    // Every step known so far is taken up: the next one of the walk.
    ++FBusy;
    l.unlock();
    bool more = false, failed = false;
    try {
      more = FWalk.Next(FHeld);
    } catch (...) {
      // The driver lists the folder itself and meets the error there,
      // unless it was the files ahead that took what it lacked.
      failed = true;
    }
    const size_t listed = FWalk.Listed();
    l.lock();
    --FBusy;
    FListed = listed;
    if (failed) {
      FBroken = true;
    } else if (!more) {
      FWalkEnd = true;
    } else {
      FHasHeld = true;
      try {
        FItems.emplace_back();
        FItems.back().Step = std::move(FHeld);
        FHasHeld = false;
      } catch (...) {
        FBroken = true;  // the driver takes the held step itself
      }
    }
    WakeDriverForRun();
  }
}

// With the lock held: takes up the step FNext.
void TFileQueue::PrepareStep(std::unique_lock<std::mutex>& l) {
  const size_t i = FNext;
  TItem& item = Item(i);
  if (item.Step.Kind == TWalkStep::Entry) {
    item.State = Ready;
    ++FNext;
    return;
  }
  ++FBusy;
  ++FInFlight;
  l.unlock();
  TPrepared out;
  try {
    out = FPrepare(item.Step);
  } catch (...) {
    out = TPrepared();  // Again: its turn meets whatever it is
  }
  l.lock();
  if (FDropped) {
    // The temporary file goes while this thread still counts as busy, so
    // that a drop never returns before it is removed.
    l.unlock();
    out = TPrepared();
    l.lock();
  } else {
    item.Out = std::move(out);
    ++FNext;
    if (item.Out.Kind == TPrepared::Changed) {
      Flush(i);
    } else {
      item.State = Ready;
      // A large file is processed by the driver in its turn, alone.
      if (item.Out.Kind == TPrepared::Large) FBarrier = i + 1;
    }
    if (item.Step.Link) FBarrier = i + 1;
  }
  --FBusy;
  WakeDriverForRun();
}

// With the lock held: hands the changed file I to a flushing thread, started
// as they are needed (a run without small changed files starts none).
void TFileQueue::Flush(size_t i) {
  TItem& item = Item(i);
  if (FFlushJobs.size() + 1 > FIdleFlushers && FFlushers.size() < FMaxFlushers) {
    try {
      std::thread t = FStart([this] { FlushLoop(); });
      FFlushers.push_back(std::move(t));  // room was made for it
    } catch (...) {
      FMaxFlushers = FFlushers.size();  // the threads there are do the flushing
    }
  }
  bool queued = false;
  if (!FFlushers.empty()) {
    try {
      FFlushJobs.push_back(i);
      queued = true;
    } catch (...) {
    }
  }
  if (queued) {
    item.State = Flushing;
    FFlushWake.notify_one();
    return;
  }
  // Nothing can flush it: it goes with its temporary file, its turn takes it
  // up alone, and no more files are taken up ahead.
  item.Out = TPrepared();
  item.State = Ready;
  FBroken = true;
}

void TFileQueue::FlushLoop() {
  std::unique_lock<std::mutex> l(FLock);
  for (;;) {
    ++FIdleFlushers;
    FFlushWake.wait(l, [this] { return FStop || !FFlushJobs.empty() || !FLetGo.empty(); });
    --FIdleFlushers;
    if (FStop) return;
    // A file to flush first: a turn waits for it.
    if (FFlushJobs.empty()) {
      TReplacedFile saved = std::move(FLetGo.front());
      FLetGo.pop_front();
      l.unlock();
      saved = TReplacedFile();
      l.lock();
      --FInFlight;
      WakePreparer();
      continue;
    }
    const size_t i = FFlushJobs.front();
    FFlushJobs.pop_front();
    // The item is this thread's until it is Ready: the driver waits for that,
    // a drop waits until no thread is busy, and only idle items go.
    TItem& item = Item(i);
    ++FBusy;
    l.unlock();
    TPrepared::TKind kind = TPrepared::Changed;
    try {
      item.Out.File.Flush();
    } catch (const std::bad_alloc&) {
      kind = TPrepared::Again;
    } catch (...) {
      kind = TPrepared::WriteError;
    }
    if (kind != TPrepared::Changed) {
      item.Out.File = TReplacedFile();  // removes the replacement file
      item.Out.Kind = kind;
    }
    l.lock();
    --FBusy;
    item.State = Ready;
    WakeDriverForRun();
  }
}

bool TFileQueue::Next(TWalkStep& step) {
  {
    std::unique_lock<std::mutex> l(FLock);
    FFinished = FGiven;
    // What the driver is done with goes, once no thread works on it.
    while (FBase < FGiven && !FItems.empty() &&
           (FDropped || (FBase < FNext ? FItems.front().State != Flushing : FBroken))) {
      FItems.pop_front();
      ++FBase;
    }
    WakePreparer();
    FDriverWaits = true;
    FDriverWaitsFor = FGiven;
    FReadyWake.wait(l, [this] { return FGiven < End() || !Producing() || FWalkEnd; });
    FDriverWaits = false;
    FLastDirect = false;
    if (FGiven < End()) {
      step = Item(FGiven).Step;
      FDriverListing = step.Listing;
      ++FGiven;
      return true;
    }
    if (FWalkEnd && !FHasHeld) return false;
    // Nothing is taken up ahead any more, and the preparer has left the
    // walk: it goes on here.
    FLastDirect = true;
    if (FHasHeld) {
      step = std::move(FHeld);
      FHasHeld = false;
      return true;
    }
  }
  return FWalk.Next(step);
}

TPrepared TFileQueue::Take() {
  std::unique_lock<std::mutex> l(FLock);
  if (FLastDirect || FGiven == 0 || FGiven - 1 < FBase) return TPrepared();
  const size_t i = FGiven - 1;
  FDriverWaits = true;
  FDriverWaitsFor = i;
  FReadyWake.wait(l,
                  [this, i] { return FDropped || (i < FNext ? Item(i).State == Ready : FBroken); });
  FDriverWaits = false;
  if (FDropped || i >= FNext) return TPrepared();
  TItem& item = Item(i);
  if (item.Step.Kind == TWalkStep::File) --FInFlight;
  WakePreparer();
  return std::move(item.Out);
}

bool TFileQueue::TakeWaits() {
  std::lock_guard<std::mutex> l(FLock);
  if (FLastDirect || FGiven == 0 || FGiven - 1 < FBase) return false;
  const size_t i = FGiven - 1;
  return !FDropped && (i < FNext ? Item(i).State != Ready : !FBroken);
}

void TFileQueue::Drop() {
  std::unique_lock<std::mutex> l(FLock);
  FDropped = true;
  FFlushJobs.clear();
  FDriverWaits = true;
  FReadyWake.wait(l, [this] { return FBusy == 0; });
  FDriverWaits = false;
  // Every file not taken goes with its temporary file; the steps stay, for
  // the driver to take in their turn.
  for (TItem& item : FItems) {
    item.Out = TPrepared();
    item.State = Ready;
  }
  WakePreparer();
}

void TFileQueue::LetGo(TReplacedFile&& saved) {
  TReplacedFile here = std::move(saved);
  std::lock_guard<std::mutex> l(FLock);
  if (FFlushers.empty() || FInFlight >= FWindow) return;
  try {
    FLetGo.push_back(std::move(here));
  } catch (...) {
    return;
  }
  ++FInFlight;
  FFlushWake.notify_one();
}

bool TFileQueue::Ahead() {
  std::lock_guard<std::mutex> l(FLock);
  return Producing();
}

}  // namespace tw
