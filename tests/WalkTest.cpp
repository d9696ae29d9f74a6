// The walk and the queue over listings in memory: the walk's order, folders
// that cannot be listed or whose listing throws, and the queue that takes
// files up ahead from the walk giving the same steps as the walk alone,
// whatever fails ahead: a listing, memory, a thread that cannot start.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "MemoryFiles.h"
#include "TwErrors.h"
#include "TwFileQueue.h"
#include "TwPipeline.h"
#include "TwTextFile.h"
#include "TwWalk.h"

using twtest::TMemoryFiles;
using namespace tw;

namespace {

// A tree with files in name order and out of it, a subfolder without
// matching files, a version-control store and a deeper level.
void PutTree(TMemoryFiles& m) {
  for (const char16_t* p : {u"/t/b.txt", u"/t/A.txt", u"/t/c.dat", u"/t/s/x.txt", u"/t/s/u/y.txt",
                            u"/t/r/z.dat", u"/t/.git/h.txt", u"/t/v/w.txt"})
    m.Put(p, "Hallo");
}

// The steps as text: "F:path" for a file, "E:name" for an entry.
std::vector<std::u16string> Steps(TWalk& walk) {
  std::vector<std::u16string> out;
  TWalkStep s;
  while (walk.Next(s)) out.push_back(s.Kind == TWalkStep::File ? u"F:" + s.Path : u"E:" + s.Name);
  return out;
}

const std::vector<std::u16string> kTreeSteps = {
    u"F:/t/A.txt", u"F:/t/b.txt", u"E:A.txt",      u"E:b.txt", u"E:c.dat",        u"E:r",
    u"E:z.dat",    u"E:s",        u"F:/t/s/x.txt", u"E:u",     u"F:/t/s/u/y.txt", u"E:y.txt",
    u"E:x.txt",    u"E:v",        u"F:/t/v/w.txt", u"E:w.txt"};

}  // namespace

TEST(Walk, AFoldersFilesInNameOrderThenItsSubfoldersDepthFirst) {
  TMemoryFiles m;
  PutTree(m);
  TWalk tree(m, u"/t/", u"*.txt", true);
  EXPECT_EQ(Steps(tree), kTreeSteps);
  TWalk flat(m, u"/t/", u"*.txt", false);
  EXPECT_EQ(Steps(flat), (std::vector<std::u16string>{u"F:/t/A.txt", u"F:/t/b.txt"}));
  EXPECT_EQ(flat.Listed(), 1u);
}

TEST(Walk, AFolderThatCannotBeListedIsEmptyAndOneThatThrowsIsListedAgain) {
  struct Case {
    const char* name;
    TMemoryFiles::TListFault fault;
    bool throws;
  } cases[] = {
      {"cannot be opened", TMemoryFiles::CannotOpen, false},
      {"no descriptor", TMemoryFiles::NoDescriptor, true},
      {"no memory", TMemoryFiles::NoMemory, true},
      {"another error", TMemoryFiles::Throws, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryFiles m;
    PutTree(m);
    m.ListFaults[u"/t/s/"] = {c.fault, 1};
    TWalk walk(m, u"/t/", u"*.txt", true);
    std::vector<std::u16string> got;
    TWalkStep s;
    bool thrown = false;
    for (;;) {
      try {
        if (!walk.Next(s)) break;
      } catch (const EOutOfResources& e) {
        // Named with its folder: the report says where the walk stopped.
        EXPECT_NE(std::string(e.what()).find("(/t/s/)"), std::string::npos) << e.what();
        thrown = true;
        continue;
      } catch (const std::exception&) {
        thrown = true;
        continue;
      }
      got.push_back(s.Kind == TWalkStep::File ? u"F:" + s.Path : u"E:" + s.Name);
    }
    EXPECT_EQ(thrown, c.throws);
    std::vector<std::u16string> expected = kTreeSteps;
    if (!c.throws) expected.erase(expected.begin() + 8, expected.begin() + 13);  // s is empty
    EXPECT_EQ(got, expected);
  }
}

namespace {

// A queue over the tree with a scripted preparer: every file is Unchanged,
// or what Prepare says.
struct TQueueRun {
  TMemoryFiles Files;
  std::function<TPrepared(const TWalkStep&)> Prepare = [](const TWalkStep&) {
    TPrepared p;
    p.Kind = TPrepared::Unchanged;
    return p;
  };
  TStartThread Start = StartThread;
  size_t Window = 4;

  // The steps as the driver gets them, each file with what Take gave; Error
  // gets what Next threw.
  std::vector<std::u16string> Run(std::string* error = nullptr) {
    TWalk walk(Files, u"/t/", u"*.txt", true);
    TFileQueue queue(walk, Prepare, Window, 2, 2, Start);
    std::vector<std::u16string> out;
    TWalkStep s;
    try {
      while (queue.Next(s)) {
        if (s.Kind == TWalkStep::Entry) {
          out.push_back(u"E:" + s.Name);
          continue;
        }
        const TPrepared p = queue.Take();
        out.push_back(u"F:" + s.Path + (p.Kind == TPrepared::Again ? u" again" : u""));
      }
    } catch (const std::exception& e) {
      if (error != nullptr) *error = e.what();
    }
    return out;
  }
};

// A preparer that finds every file changed: its new content complete in a
// replacement file of Files, for the file's stamp then.
TPrepareFile ChangeEvery(TMemoryFiles& files) {
  return [&files](const TWalkStep& f) {
    TPrepared p;
    p.Kind = TPrepared::Changed;
    const plat::TFileRef ref(f.Path);
    auto writer = std::make_unique<TTextWriter>(files, ref, TTextEncoding::Utf8, TLineEnd::Lf);
    writer->Write(u"Servus");
    writer->Complete();
    p.File = TReplacedFile(std::move(writer), files.Stamp(ref));
    return p;
  };
}

std::vector<std::u16string> Again(std::vector<std::u16string> steps) {
  for (std::u16string& s : steps)
    if (s.rfind(u"F:", 0) == 0) s += u" again";
  return steps;
}

}  // namespace

TEST(FileQueue, AWindowOfNoneGivesEveryStepOfTheWalkAndTakesNothingUpAhead) {
  TQueueRun q;
  PutTree(q.Files);
  q.Window = 0;
  int prepared = 0;
  q.Prepare = [&prepared](const TWalkStep&) {
    ++prepared;
    return TPrepared();
  };
  EXPECT_EQ(q.Run(), Again(kTreeSteps));
  EXPECT_EQ(prepared, 0);
}

TEST(FileQueue, AWindowGivesTheStepsOfTheWalkInItsOrder) {
  for (size_t window : {1u, 2u, 128u}) {
    SCOPED_TRACE(window);
    TQueueRun q;
    PutTree(q.Files);
    q.Window = window;
    EXPECT_EQ(q.Run(), kTreeSteps);
  }
}

TEST(FileQueue, AListingThatThrowsAheadIsListedAgainInItsTurn) {
  // Once: the walk ahead meets it, the driver's own listing succeeds, and the
  // files from there on are taken up in their turn. Every time: the driver
  // meets it in its turn, after every step before it.
  for (const TMemoryFiles::TListFault fault :
       {TMemoryFiles::NoDescriptor, TMemoryFiles::NoMemory, TMemoryFiles::Throws}) {
    SCOPED_TRACE(static_cast<int>(fault));
    TQueueRun once;
    PutTree(once.Files);
    once.Files.ListFaults[u"/t/s/"] = {fault, 1};
    std::vector<std::u16string> expected = kTreeSteps;
    for (size_t k = 8; k < expected.size(); ++k)
      if (expected[k].rfind(u"F:", 0) == 0) expected[k] += u" again";
    std::string error;
    EXPECT_EQ(once.Run(&error), expected);
    EXPECT_EQ(error, "");

    TQueueRun always;
    PutTree(always.Files);
    always.Files.ListFaults[u"/t/s/"] = {fault, -1};
    expected.resize(8);
    EXPECT_EQ(always.Run(&error), expected);
    EXPECT_NE(error, "");
  }
}

TEST(FileQueue, APreparerThatThrowsLeavesThatFileToItsTurn) {
  for (const bool badAlloc : {true, false}) {
    TQueueRun q;
    PutTree(q.Files);
    q.Prepare = [badAlloc](const TWalkStep& f) -> TPrepared {
      if (f.Path == u"/t/b.txt") {
        if (badAlloc) throw std::bad_alloc();
        throw std::runtime_error("kaputt");
      }
      TPrepared p;
      p.Kind = TPrepared::Unchanged;
      return p;
    };
    std::vector<std::u16string> expected = kTreeSteps;
    expected[1] += u" again";
    EXPECT_EQ(q.Run(), expected);
  }
}

TEST(FileQueue, AThreadThatCannotStartEndsTheTakingUpAheadWithNoTemporaryFileLeft) {
  // The first start is the preparer's, the second the first flushing
  // thread's: every changed file needs one.
  for (const int failAt : {1, 2, 3}) {
    SCOPED_TRACE(failAt);
    TQueueRun q;
    PutTree(q.Files);
    int starts = 0;
    q.Start = [&starts, failAt](std::function<void()> body) {
      if (++starts == failAt)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::thread(std::move(body));
    };
    TMemoryFiles& files = q.Files;
    q.Prepare = ChangeEvery(files);
    const std::vector<std::u16string> got = q.Run();
    ASSERT_EQ(got.size(), kTreeSteps.size());
    for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].rfind(kTreeSteps[k], 0), 0u);
    if (failAt == 1) {
      EXPECT_EQ(got, Again(kTreeSteps));
    }
    if (failAt == 2) {
      EXPECT_EQ(got[0], u"F:/t/A.txt again");
    }
    EXPECT_EQ(files.Open, 0);  // no replacement file is left
  }
}

TEST(FileQueue, EverySavedFileIsLetGoByTheEndOfTheWalk) {
  for (const size_t window : {0u, 1u, 128u}) {
    SCOPED_TRACE(window);
    TMemoryFiles files;
    PutTree(files);
    const std::vector<TPair> pairs = {{u"x", u"y"}};
    TPipelineBuffers buffers;
    int saved = 0;
    {
      TWalk walk(files, u"/t/", u"*.txt", true);
      TFileQueue queue(walk, ChangeEvery(files), window, 2, 2);
      TWalkStep s;
      while (queue.Next(s)) {
        if (s.Kind != TWalkStep::File) continue;
        TPrepared p = queue.Take();
        if (p.Kind == TPrepared::Again) {
          files.Put(s.Path, "x");
          p.File = ReadThroughPairs(files, s.Path, pairs, false, buffers, {});
        }
        SaveReplacedFile(files, s.Path, p.File, pairs, false, buffers, {});
        ++saved;
        queue.LetGo(std::move(p.File));
        if (window == 0) {
          EXPECT_EQ(files.Placed, 0);  // no thread to let it go: at once
        }
      }
    }
    size_t walked = 0;
    for (const std::u16string& step : kTreeSteps) walked += step.rfind(u"F:", 0) == 0 ? 1 : 0;
    EXPECT_EQ(static_cast<size_t>(saved), walked);
    EXPECT_EQ(files.Placed, 0);  // every old file let go
    EXPECT_EQ(files.Open, 0);    // and no temporary file left
  }
}

TEST(FileQueue, TakeAfterDropGivesTheFileToItsTurn) {
  TMemoryFiles m;
  PutTree(m);
  TWalk walk(m, u"/t/", u"*.txt", true);
  TFileQueue queue(
      walk,
      [&m](const TWalkStep& f) {
        TPrepared p;
        p.Kind = TPrepared::Changed;
        const plat::TFileRef ref(f.Path);
        auto writer = std::make_unique<TTextWriter>(m, ref, TTextEncoding::Utf8, TLineEnd::Lf);
        writer->Complete();
        p.File = TReplacedFile(std::move(writer), {});
        return p;
      },
      8, 4, 2);
  TWalkStep s;
  ASSERT_TRUE(queue.Next(s));
  queue.Drop();
  EXPECT_EQ(queue.Take().Kind, TPrepared::Again);
  EXPECT_EQ(queue.Take().Kind, TPrepared::Again);
  EXPECT_EQ(m.Open, 0);
  EXPECT_FALSE(queue.Ahead());
  // The rest of the walk comes straight from it, in order.
  std::vector<std::u16string> rest = {u"F:/t/A.txt"};
  while (queue.Next(s)) {
    rest.push_back(s.Kind == TWalkStep::File ? u"F:" + s.Path : u"E:" + s.Name);
    if (s.Kind == TWalkStep::File) {
      EXPECT_EQ(queue.Take().Kind, TPrepared::Again);
    }
  }
  EXPECT_EQ(rest, kTreeSteps);
}

TEST(FileQueue, FoldersThatGiveNoStepDoNotHoldTheWalkBack) {
  // Many empty folders in a row: each is listed and gives nothing, so the
  // driver's step stays in the listing of their parent.
  TQueueRun q;
  std::vector<std::u16string> expected = {u"F:/t/a.txt"};
  q.Files.Put(u"/t/a.txt", "Hallo");
  expected.push_back(u"E:a.txt");
  for (int k = 10; k < 40; ++k) {
    std::u16string name = u"e00";
    name[1] = static_cast<char16_t>(u'0' + k / 10);
    name[2] = static_cast<char16_t>(u'0' + k % 10);
    q.Files.Folders.insert(u"/t/" + name + u"/");
    expected.push_back(u"E:" + name);
  }
  q.Files.Put(u"/t/z/b.txt", "Hallo");
  expected.insert(expected.end(), {u"E:z", u"F:/t/z/b.txt", u"E:b.txt"});
  EXPECT_EQ(q.Run(), expected);
}
