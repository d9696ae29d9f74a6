// The queue of files taken up ahead: one preparing thread that lists the
// walk's folders and takes their files up in order, several flushing
// threads, and the driver taking the files in order.
#include "TwFileQueue.h"

#include <exception>
#include <utility>

namespace tw {

TFileQueue::TFileQueue(TPrepareFile prepare, TListNext listNext, size_t window, size_t flushers)
    : FPrepare(std::move(prepare)),
      FListNext(std::move(listNext)),
      FWindow(window < 1 ? 1 : window) {
  FMaxFlushers = flushers < 1 ? 1 : flushers;
  // The preparing thread starts last: from then on it alone adds flushing
  // threads, under the lock.
  FPreparer = std::thread([this] { PrepareLoop(); });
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
  FPreparer.join();
  for (std::thread& t : FFlushers) t.join();
}

bool TFileQueue::MayPrepare() const {
  return !FDropped && FNext < FBase + FFiles.size() && FNext < FTaken + FWindow &&
         FFinished >= FBarrier && (!FFiles[FNext - FBase].Alone || FFinished >= FNext);
}

bool TFileQueue::MayList() const {
  return !FDropped && !FListEnd && !FListLater && FNext == FBase + FFiles.size() &&
         FNext < FTaken + FWindow;
}

void TFileQueue::PrepareLoop() {
  std::unique_lock<std::mutex> l(FLock);
  for (;;) {
    FPrepareWake.wait(l, [this] { return FStop || MayPrepare() || MayList(); });
    if (FStop) return;
    ++FBusy;
    if (!MayPrepare()) {
      // Every file known so far is taken up: the next folder of the walk.
      l.unlock();
      std::vector<TAheadFile> more;
      TListed listed;
      try {
        listed = FListNext(more);
      } catch (...) {
        // The driver lists the folder itself and meets the error there.
        listed = TListed::End;
      }
      l.lock();
      --FBusy;
      if (listed == TListed::End) FListEnd = true;
      if (listed == TListed::Later) FListLater = true;
      for (TAheadFile& f : more) {
        FFiles.push_back(std::move(f));
        FSlots.emplace_back();
      }
      FReadyWake.notify_all();  // a drop waits for no thread to be busy
      continue;
    }
    const size_t i = FNext;
    const TAheadFile file = FFiles[i - FBase];
    l.unlock();
    TPrepared out;
    try {
      out = FPrepare(file);
    } catch (...) {
      out = TPrepared();
      out.Kind = TPrepared::ReadError;
    }
    l.lock();
    if (FDropped) {
      // The temporary file goes while this thread still counts as busy, so
      // that a drop never returns before it is removed.
      l.unlock();
      out = TPrepared();
      l.lock();
      --FBusy;
      FReadyWake.notify_all();
      continue;
    }
    --FBusy;
    TSlot& slot = Slot(i);
    slot.Out = std::move(out);
    ++FNext;
    if (slot.Out.Kind == TPrepared::Changed) {
      slot.State = Flushing;
      FFlushJobs.push_back(i);
      // Flushing threads are started as they are needed: a run without
      // small changed files starts none.
      if (FFlushJobs.size() > FIdleFlushers && FFlushers.size() < FMaxFlushers)
        FFlushers.emplace_back([this] { FlushLoop(); });
      FFlushWake.notify_one();
    } else {
      slot.State = Ready;
      // A large file is processed by the driver in its turn, alone.
      if (slot.Out.Kind == TPrepared::Large) FBarrier = i + 1;
    }
    if (FFiles[i - FBase].Alone) FBarrier = i + 1;
    FReadyWake.notify_all();
  }
}

void TFileQueue::FlushLoop() {
  std::unique_lock<std::mutex> l(FLock);
  for (;;) {
    ++FIdleFlushers;
    FFlushWake.wait(l, [this] { return FStop || !FFlushJobs.empty(); });
    --FIdleFlushers;
    if (FStop) return;
    const size_t i = FFlushJobs.front();
    FFlushJobs.pop_front();
    // The slot is this thread's until it is Ready: the driver waits for that,
    // a drop waits until no thread is busy, and only finished slots go.
    TSlot& slot = Slot(i);
    ++FBusy;
    l.unlock();
    bool flushed = true;
    try {
      slot.Out.Writer->Finish();
    } catch (const std::exception&) {
      flushed = false;
      slot.Out.Writer.reset();  // removes the replacement file
    }
    l.lock();
    --FBusy;
    if (!flushed) slot.Out.Kind = TPrepared::WriteError;
    slot.State = Ready;
    FReadyWake.notify_all();
  }
}

TPrepared TFileQueue::Take() {
  std::unique_lock<std::mutex> l(FLock);
  FFinished = FTaken;
  // What the driver is done with is let go.
  while (FBase < FFinished) {
    FFiles.pop_front();
    FSlots.pop_front();
    ++FBase;
  }
  FPrepareWake.notify_all();
  FReadyWake.wait(l, [this] { return FTaken < FNext && Slot(FTaken).State == Ready; });
  return std::move(Slot(FTaken++).Out);
}

void TFileQueue::ListAgain() {
  {
    std::lock_guard<std::mutex> l(FLock);
    FListLater = false;
  }
  FPrepareWake.notify_all();
}

void TFileQueue::Drop() {
  std::deque<TSlot> slots;
  {
    std::unique_lock<std::mutex> l(FLock);
    FDropped = true;
    FFlushJobs.clear();
    FReadyWake.wait(l, [this] { return FBusy == 0; });
    slots.swap(FSlots);
    FFiles.clear();
  }
  // Every file not taken goes with its temporary file.
  slots.clear();
}

}  // namespace tw
