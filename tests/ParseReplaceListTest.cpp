// The list file parser: list contents to the texts kept or to the one message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "PtyHarness.h"
#include "RunStateFixture.h"
#include "Tauschwerk.h"
#include "TwUtils.h"

using namespace tw;

namespace {

// A ReplaceList of its own for each test; the run state is put back afterwards.
class ParseReplaceListTest : public twtest::TRunStateTest {
 protected:
  void SetUp() override {
    TRunStateTest::SetUp();
    RunState.ListFileName = u"/home/test/Liste 1.dat";
  }

  // Parses LINES; OUT gets what was written to standard output.
  bool Parse(const std::vector<std::u16string>& lines, std::string& out) {
    // FList is input and output at once: a successful parse puts the texts in place of the lines.
    // Without Clear, the texts of an earlier call would be parsed as lines.
    FList.Clear();
    for (const std::u16string& l : lines) FList.Add(l);
    ::testing::internal::CaptureStdout();
    // The parser takes no arguments; it finds the list and the file name through the run state.
    // Only this call runs while output is captured, so the captured text is the parser's own.
    const bool ok = ParseReplaceList();
    out = ::testing::internal::GetCapturedStdout();
    return ok;
  }

  std::vector<std::u16string> Lines() const {
    std::vector<std::u16string> r;
    for (int i = 0; i < FList.Count(); ++i) r.push_back(FList.Get(i));
    return r;
  }
};

// The name must match the one given in SetUp. This constant also has to stay above the messages
// built from it, since constants of one source file are initialised in the order they are defined.
const std::string kName = "\"/home/test/Liste 1.dat\"";
// The number is passed as text because the parser groups its digits, as in 1.234.
std::string WrongLine(const std::string& number) {
  return "In Zeile " + number + " der Listendatei " + kName + " ist ein Fehler!\r\n";
}
const std::string kNoData = "Keine Ersetzungsdaten in der Listendatei " + kName + " gefunden!\r\n";
const std::string kNoLast =
    "Letzter Ersetzungsstring in der Listendatei " + kName + " nicht gefunden!\r\n";

}  // namespace

// S and E lines must alternate, starting with S. Spaces before the key are dropped, then the key
// and one space after it, so "S  a" gives " a". Error numbers count non-blank lines: in the row
// where E c is the seventh line, it is the third non-blank one and is reported as 3.
TEST_F(ParseReplaceListTest, Table) {
  struct Case {
    const char* name;
    std::vector<std::u16string> lines;
    // Search and replacement texts alternate in one flat list, so two pairs make four entries.
    std::vector<std::u16string> texts;  // kept on success
    std::string message;                // empty on success
  } cases[] = {
      {"one pair", {u"S Hallo", u"E Servus"}, {u"Hallo", u"Servus"}, ""},
      {"lower-case keys", {u"s a", u"e b", u"S c", u"E d"}, {u"a", u"b", u"c", u"d"}, ""},
      {"blank lines anywhere",
       {u"", u" \t ", u"S a", u"\t", u"E b", u"\x01", u""},
       {u"a", u"b"},
       ""},
      {"spaces before the key", {u"   S a", u"  E b"}, {u"a", u"b"}, ""},
      {"tab and spaces before the key are trimmed for the text but not the key",
       {u"\tS a", u"E b"},
       {},
       WrongLine("1")},
      {"further spaces and trailing spaces belong to the text",
       {u"S  a", u"E b  "},
       {u" a", u"b  "},
       ""},
      {"only the key letter gives an empty text", {u"S", u"E"}, {u"", u""}, ""},
      {"only the key letter and its space", {u"S ", u"E "}, {u"", u""}, ""},
      {"caret notation is kept as written", {u"S ^A^^", u"E ^T"}, {u"^A^^", u"^T"}, ""},
      {"a tab after the key", {u"S\tHallo", u"E x"}, {}, WrongLine("1")},
      {"key word Sx", {u"Sx Hallo", u"E x"}, {}, WrongLine("1")},
      {"unknown key", {u"S a", u"E b", u"X c"}, {}, WrongLine("3")},
      {"replacement line first", {u"E a", u"S b"}, {}, WrongLine("1")},
      {"two search lines", {u"S a", u"S b"}, {}, WrongLine("2")},
      {"two replacement lines", {u"S a", u"E b", u"E c"}, {}, WrongLine("3")},
      {"blank lines are not counted",
       {u"", u"", u"S a", u"E b", u"", u" ", u"E c", u"S d"},
       {},
       WrongLine("3")},
      {"no lines", {}, {}, kNoData},
      {"only blank lines", {u"", u"  ", u"\t"}, {}, kNoData},
      {"ends after a search line", {u"S a", u"E b", u"S c", u""}, {}, kNoLast},
  };
  for (const Case& c : cases) {
    std::string out;
    const bool ok = Parse(c.lines, out);
    // The message also decides the expected result: a row without one must succeed, any other must
    // fail.
    EXPECT_EQ(ok, c.message.empty()) << c.name;
    EXPECT_EQ(out, c.message) << c.name;
    // After a failed parse the contents of the list are left unchecked, so nothing here promises
    // what they are.
    if (c.message.empty()) {
      EXPECT_EQ(Lines(), c.texts) << c.name;
    }
  }
}

TEST_F(ParseReplaceListTest, LineNumberHasThousandsSeparators) {
  std::vector<std::u16string> lines;
  for (int i = 0; i < 1233; ++i) {
    lines.push_back(i % 2 == 0 ? u"S x" : u"E y");
    lines.push_back(u"");
  }
  lines.push_back(u"S z");  // line 1.234 among the non-blank ones
  std::string out;
  EXPECT_FALSE(Parse(lines, out));
  EXPECT_EQ(out, WrongLine("1.234"));
}

TEST_F(ParseReplaceListTest, LongListKeepsEveryText) {
  std::vector<std::u16string> lines, texts;
  for (int i = 0; i < 100000; ++i) {
    // The number makes each text unique, so a lost, doubled or swapped entry shows in the
    // comparison.
    const std::u16string n = GroupThousands(i);
    lines.push_back(u"S a" + n);
    lines.push_back(u"  ");
    lines.push_back(u"E b" + n);
    lines.push_back(u"");
    texts.push_back(u"a" + n);
    texts.push_back(u"b" + n);
  }
  std::string out;
  ASSERT_TRUE(Parse(lines, out));
  EXPECT_EQ(out, "");
  std::u16string expected;
  // Text() ends each line with CR LF, the last one included.
  for (const std::u16string& t : texts) expected += t + u"\r\n";
  EXPECT_EQ(FList.Text(), expected);
}

// Pairs decoded from an earlier list must not outlive a new parse.
TEST_F(ParseReplaceListTest, ForgetsPairsOfAnEarlierList) {
  // Stale pairs and a set flag are planted together. Parsing must reset both, since a flag left
  // true would vouch for pairs that do not belong to the new list.
  RunState.Pairs = {{u"old", u"pair"}};
  RunState.PairsPrepared = true;
  std::string out;
  ASSERT_TRUE(Parse({u"S a", u"E b"}, out));
  EXPECT_FALSE(RunState.PairsPrepared);
  EXPECT_TRUE(RunState.Pairs.empty());
}

// On a terminal the beep comes right before each of the three messages. Each
// case runs in a fresh process of this test binary on a pseudo-terminal, so
// that the terminal is the process's own from its start.
TEST(ParseReplaceListBeep, BeepsBeforeEachMessage) {
  struct Case {
    const char* name;
    std::vector<std::u16string> lines;
    std::string message;
  } cases[] = {
      {"wrong line", {u"S a", u"S b"}, "In Zeile 2 der Listendatei \"l.dat\" ist ein Fehler!"},
      {"no data", {u" "}, "Keine Ersetzungsdaten in der Listendatei \"l.dat\" gefunden!"},
      {"no last text",
       {u"S a"},
       "Letzter Ersetzungsstring in der Listendatei \"l.dat\" nicht gefunden!"},
  };
  // The same test body runs in parent and child; this variable tells them apart, and its value is
  // the index of the case to run.
  const char* const inChild = getenv("TW_PARSE_BEEP_CASE");
  if (inChild != nullptr) {
    const Case& c = cases[atoi(inChild)];
    TLineList list;
    for (const std::u16string& l : c.lines) list.Add(l);
    RunState.ReplaceList = &list;
    RunState.ListFileName = u"l.dat";
    const bool ok = ParseReplaceList();
    // The parse is meant to fail, so failure gives exit code 0. _exit skips the test framework's
    // closing report and flushes no stdio buffer, so the message must have been written out by
    // this point.
    _exit(ok ? 1 : 0);
  }
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    twtest::TPtyOptions options;
    options.Env = {{"LC_ALL", "C.UTF-8"}, {"TW_PARSE_BEEP_CASE", std::to_string(k)}};
    twtest::TPty pty = twtest::TPty::Child(
        [] {
          const char* self = "/proc/self/exe";
          // The filter keeps the new process to this one test, which then takes the child branch
          // above.
          execl(self, self, "--gtest_filter=ParseReplaceListBeep.BeepsBeforeEachMessage",
                static_cast<char*>(nullptr));
          // execl returns only when it fails. The value differs from the child's own results 0 and
          // 1.
          return 3;
        },
        options);
    const twtest::TExitStatus status = pty.Wait();
    EXPECT_TRUE(status.Exited && status.Code == 0) << pty.Output();
    const std::string& out = pty.Output();
    EXPECT_NE(out.find("\a" + c.message), std::string::npos) << out;
    // Equal first and last positions mean a single bell; the check above has already ruled out
    // that there is none.
    EXPECT_EQ(out.find('\a'), out.rfind('\a')) << "one beep";
  }
}
