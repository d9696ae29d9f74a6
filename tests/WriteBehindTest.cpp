// A large new content written behind: its bytes reach the file in their
// order whatever the threads do, a failed write or write-out fails the save
// and nothing is written after it, and where no thread can be had the
// writing stays on the caller's thread with the same bytes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "MemoryFiles.h"
#include "TwErrors.h"
#include "TwTextFile.h"

using namespace tw;

namespace {

constexpr size_t kFull = TByteSink::kSize;
const std::string kWriteFailed = "Die Datei kann nicht geschrieben werden";
const std::string kWriteOutFailed = "Die Datei kann nicht auf den Datenträger geschrieben werden";

// A replacement file that keeps what it is given. Like a slow disk, once 9 MB
// are in, a write waits until a write-out was tried, so that the write-out
// thread surely gets its turn.
class TKeptFile : public plat::TReplacementFile {
 public:
  int FailWriteAt = 0;  // the Nth write fails (1-based; 0: none)
  bool FailWriteOut = false;
  bool WaitForWriteOut = true;

  void Write(const void* data, size_t count) override {
    std::unique_lock<std::mutex> l(FLock);
    const int write = ++FWrites;
    // Now and then, and before a failure, a write waits until the next
    // buffer is handed over behind it.
    if (write % 10 == 1 || write == FailWriteAt)
      FChanged.wait(l, [this, write] { return FHanded > write || FAllHanded; });
    if (write == FailWriteAt) throw EInOutError(kWriteFailed);
    if (WaitForWriteOut && FBytes.size() > (9u << 20))
      FChanged.wait(l, [this] { return FWriteOuts > 0; });
    FBytes.append(static_cast<const char*>(data), count);
  }
  void WriteOut() override {
    std::lock_guard<std::mutex> l(FLock);
    ++FWriteOuts;
    FWritesAtWriteOut = FWrites;
    FChanged.notify_all();
    EXPECT_GE(FBytes.size(), TWriteBehind::kWriteOutBytes) << "a write-out too early";
    if (FailWriteOut) throw EInOutError(kWriteOutFailed);
  }
  void Commit() override {}
  void Flush() override {}
  void Replace(const plat::TFileStamp*) override {}

  // The test has handed Count buffers over, or all it will.
  void Handed(int count, bool all) {
    {
      std::lock_guard<std::mutex> l(FLock);
      FHanded = count;
      FAllHanded = all;
    }
    FChanged.notify_all();
  }

  std::string Bytes() {
    std::lock_guard<std::mutex> l(FLock);
    return FBytes;
  }
  int Writes() {
    std::lock_guard<std::mutex> l(FLock);
    return FWrites;
  }
  int WriteOuts() {
    std::lock_guard<std::mutex> l(FLock);
    return FWriteOuts;
  }
  int WritesAtWriteOut() {
    std::lock_guard<std::mutex> l(FLock);
    return FWritesAtWriteOut;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::string FBytes;
  int FWrites = 0, FWriteOuts = 0, FWritesAtWriteOut = 0, FHanded = 0;
  bool FAllHanded = false;
};

std::thread RealThread(std::function<void()> body) {
  return std::thread(std::move(body));
}

// Starts a thread until the Nth start, which fails as at the system's limit.
struct TFailingStart {
  int FailAt;
  std::shared_ptr<int> Starts = std::make_shared<int>(0);
  std::thread operator()(std::function<void()> body) const {
    if (++*Starts == FailAt)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  }
};

// Hands Count buffers of changing sizes and bytes over, telling File; returns
// the bytes. Stops at the first failure, which goes into Error.
std::string Pass(TWriteBehind& behind, TKeptFile& file, int count, std::string* error = nullptr) {
  std::string all;
  struct TAllHanded {
    TKeptFile& File;
    int Count = 0;
    ~TAllHanded() { File.Handed(Count, true); }
  } handed{file};
  for (int i = 0; i < count; ++i) {
    try {
      std::unique_ptr<unsigned char[]> buffer = behind.Empty();
      // Full buffers now and then, and sizes down to one byte.
      const size_t size = i % 3 == 0 ? kFull : 1 + (static_cast<size_t>(i) * 7919) % kFull;
      for (size_t k = 0; k < size; ++k)
        buffer[k] = static_cast<unsigned char>('A' + (k * 31 + static_cast<size_t>(i)) % 26);
      all.append(reinterpret_cast<const char*>(buffer.get()), size);
      behind.Write(std::move(buffer), size);
      file.Handed(++handed.Count, false);
    } catch (const EInOutError& e) {
      if (error == nullptr) throw;
      *error = e.what();
      break;
    }
  }
  return all;
}

}  // namespace

TEST(WriteBehind, BytesReachTheFileInTheirOrderAndAreWrittenOutOnTheWay) {
  TKeptFile file;
  std::string sent;
  {
    TWriteBehind behind(file, RealThread);
    sent = Pass(behind, file, 120);  // about 20 MB
    behind.Finish();
  }
  ASSERT_GT(sent.size(), size_t{16} << 20);
  EXPECT_TRUE(file.Bytes() == sent);
  EXPECT_GE(file.WriteOuts(), 1);
}

TEST(WriteBehind, AFailureFailsTheFinishAndNothingIsWrittenAfterIt) {
  struct Case {
    const char* name;
    int failWriteAt;
    bool failWriteOut;
    const std::string& message;
  } cases[] = {
      {"the third write fails", 3, false, kWriteFailed},
      {"the first write-out fails", 0, true, kWriteOutFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TKeptFile file;
    file.FailWriteAt = c.failWriteAt;
    file.FailWriteOut = c.failWriteOut;
    TWriteBehind behind(file, RealThread);
    std::string seen;
    Pass(behind, file, 120, &seen);
    // The caller may meet the failure on the way; the finish tells it surely.
    if (!seen.empty()) {
      EXPECT_EQ(seen, c.message);
    }
    try {
      behind.Finish();
      ADD_FAILURE() << "the finish succeeded";
    } catch (const EInOutError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    if (c.failWriteAt != 0) {
      EXPECT_EQ(file.Writes(), c.failWriteAt);
    } else {
      // At most a write begun before the failure was known comes after it.
      EXPECT_LE(file.Writes(), file.WritesAtWriteOut() + 1);
      EXPECT_EQ(file.WriteOuts(), 1);
    }
  }
}

TEST(WriteBehind, WithoutThreadsTheBytesAreTheSame) {
  // The write-out thread that cannot start leaves everything to the flush.
  {
    TKeptFile file;
    file.WaitForWriteOut = false;
    std::string sent;
    {
      TWriteBehind behind(file, TFailingStart{2});
      sent = Pass(behind, file, 120);
      behind.Finish();
    }
    EXPECT_TRUE(file.Bytes() == sent);
    EXPECT_EQ(file.WriteOuts(), 0);
  }
  // The writing thread that cannot start: no write-behind at all.
  {
    TKeptFile file;
    EXPECT_THROW(TWriteBehind(file, TFailingStart{1}), std::system_error);
  }
  // Through the text writer: the same file with threads, without a writing
  // thread, and without a write-out thread.
  std::u16string text;
  std::string expected;
  for (int i = 0; i < 400000; ++i) {
    const std::string line = "Zeile " + std::to_string(i) + " mit etwas Text";
    text += std::u16string(line.begin(), line.end()) + u"\r\n";
    expected += line + "\n";
  }
  struct Case {
    const char* name;
    TStartWriter start;
  } cases[] = {
      {"threads", RealThread},
      {"no writing thread", TFailingStart{1}},
      {"no write-out thread", TFailingStart{2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    twtest::TMemoryFiles files;
    const std::u16string path = u"/d/f.txt";
    TTextWriter writer(files, path, TTextEncoding::Utf8NoMark, TLineEnd::Lf);
    writer.WriteBehindWith(c.start);
    writer.Write(text);
    writer.Commit();
    ASSERT_GT(expected.size(), size_t{8} << 20);
    EXPECT_TRUE(files.Files[path] == expected);
  }
}
