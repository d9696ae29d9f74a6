// The caret notation of list texts, quirks of its fixed order included.
#include <gtest/gtest.h>

#include <string>

#include "Tauschwerk.h"
#include "TwUtils.h"

using namespace tw;

TEST(DecodeSpecialChars, Table) {
  struct Case {
    std::u16string s, expected;
  } cases[] = {
      {u"Hallo", u"Hallo"},
      {u"", u""},
      // Without a caret nothing is touched, not even control characters.
      {u"a\r\nb\r", u"a\r\nb\r"},
      {u"^A", u"\r\n"},
      {u"^a", u"\r\n"},
      {u"x^Ay", u"x\r\ny"},
      {u"^B", u"\f"},
      {u"^b", u"\f"},
      {u"^T", u"\t"},
      {u"^t", u"\t"},
      {u"^13^10", u"\r\n"},
      {u"^9", u"\t"},
      {u"^1", u"\x01"},
      {u"^228", u"ä"},
      {u"^255", u"ÿ"},
      {u"^65^66", u"AB"},
      // Numbers above 255 are cut where a smaller value fits.
      {u"^256",
       u"\x19"
       u"6"},
      {u"^300",
       u"\x1e"
       u"0"},
      // Zero and leading zeros are no notation.
      {u"^0", u"^0"},
      {u"^065", u"^065"},
      // A caret made by ^94 starts a notation in a later pass.
      {u"^9455", u"7"},
      {u"^^", u"^"},
      {u"^^A", u"^A"},
      {u"^^65", u"^65"},
      {u"^^^A", u"^\r\n"},
      {u"^^^^", u"^^"},
      // A caret pair already followed by a space keeps that space.
      {u"^^ x", u"^ x"},
      {u"a^", u"a^"},
      {u"^", u"^"},
      {u"^x^Z", u"^x^Z"},
      {u"^ä", u"^ä"},
      {u"^Tab^A^B", u"\tab\r\n\f"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeSpecialChars(c.s), c.expected) << ToUtf8(c.s);
}
