// The queue of files taken up ahead: one preparing thread in the walk's
// order, a few flushing threads, and the driver taking the files in order.
#include "TwFileQueue.h"

#include <exception>
#include <utility>

namespace tw {

TFileQueue::TFileQueue(TPrepareFile prepare, size_t window, size_t flushers)
    : FPrepare(std::move(prepare)), FWindow(window < 1 ? 1 : window) {
  FThreads.emplace_back([this] { PrepareLoop(); });
  for (size_t k = 0; k < flushers; ++k) FThreads.emplace_back([this] { FlushLoop(); });
}

TFileQueue::~TFileQueue() {
  Drop();
  {
    std::lock_guard<std::mutex> l(FLock);
    FStop = true;
  }
  FWake.notify_all();
  for (std::thread& t : FThreads) t.join();
}

void TFileQueue::Start(std::vector<TAheadFile> files) {
  {
    std::lock_guard<std::mutex> l(FLock);
    FSlots = std::vector<TSlot>(files.size());
    FFiles = std::move(files);
    FNext = FTaken = FFinished = FBarrier = 0;
  }
  FWake.notify_all();
}

bool TFileQueue::MayPrepare() const {
  return FNext < FFiles.size() && FNext < FTaken + FWindow && FFinished >= FBarrier &&
         (!FFiles[FNext].Alone || FFinished >= FNext);
}

void TFileQueue::PrepareLoop() {
  std::unique_lock<std::mutex> l(FLock);
  for (;;) {
    FWake.wait(l, [this] { return FStop || MayPrepare(); });
    if (FStop) return;
    const size_t i = FNext;
    const unsigned generation = FGeneration;
    const std::u16string path = FFiles[i].Path;
    ++FBusy;
    l.unlock();
    TPrepared out;
    try {
      out = FPrepare(path);
    } catch (...) {
      out = TPrepared{TPrepared::ReadError, nullptr};
    }
    l.lock();
    if (generation != FGeneration) {
      // Dropped meanwhile. The temporary file goes while this thread still
      // counts as busy, so that a drop never returns before it is removed.
      l.unlock();
      out = TPrepared();
      l.lock();
      --FBusy;
      FWake.notify_all();
      continue;
    }
    --FBusy;
    TSlot& slot = FSlots[i];
    slot.Out = std::move(out);
    ++FNext;
    if (slot.Out.Kind == TPrepared::Changed) {
      slot.State = Flushing;
      FFlushJobs.push_back(i);
    } else {
      slot.State = Ready;
      // A large file is processed by the driver in its turn, alone.
      if (slot.Out.Kind == TPrepared::Large) FBarrier = i + 1;
    }
    if (FFiles[i].Alone) FBarrier = i + 1;
    FWake.notify_all();
  }
}

void TFileQueue::FlushLoop() {
  std::unique_lock<std::mutex> l(FLock);
  for (;;) {
    FWake.wait(l, [this] { return FStop || !FFlushJobs.empty(); });
    if (FStop) return;
    const size_t i = FFlushJobs.front();
    FFlushJobs.erase(FFlushJobs.begin());
    // The slot is this thread's until it is Ready: the driver waits for that,
    // and a drop waits until no thread is busy.
    TSlot& slot = FSlots[i];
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
    FWake.notify_all();
  }
}

TPrepared TFileQueue::Take() {
  std::unique_lock<std::mutex> l(FLock);
  FFinished = FTaken;
  FWake.notify_all();
  FWake.wait(l, [this] { return FTaken < FNext && FSlots[FTaken].State == Ready; });
  return std::move(FSlots[FTaken++].Out);
}

void TFileQueue::Drop() {
  std::vector<TSlot> slots;
  {
    std::unique_lock<std::mutex> l(FLock);
    ++FGeneration;
    FFlushJobs.clear();
    // No file is taken up any more while the busy threads finish: one taken
    // up meanwhile would queue a flush for a slot that is about to go.
    FFiles.clear();
    FNext = FTaken = FFinished = FBarrier = 0;
    FWake.wait(l, [this] { return FBusy == 0; });
    slots.swap(FSlots);
  }
  // Every file not taken goes with its temporary file.
  slots.clear();
}

}  // namespace tw
