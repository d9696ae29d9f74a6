// The list file: its lines checked and reduced to the texts of the pairs,
// the caret notation of those texts, and the pairs decoded for a run.
#pragma once

#include <string>
#include <string_view>

#include "TwLineList.h"
#include "TwReplace.h"

namespace tw {

// Checks the lines of a loaded list file and reduces List to its texts in
// file order (search text 1, replacement text 1, ...), blank lines dropped.
// False when the list is not usable: Message then holds the one line to show,
// naming ListFileName, and List may be partly rewritten.
bool ParseReplaceList(TLineList& list, std::u16string_view listFileName, std::u16string& message);

// S with the caret notation decoded: "^A" CR LF, "^B" form feed, "^T" tab
// (either case), "^n" the character of code n (1 to 255), "^^" a caret.
std::u16string DecodeSpecialChars(std::u16string_view s);

// Pairs becomes the decoded pairs of a parsed List, in list order. A text
// without a caret is its own decoded form and is looked at in List, which
// must stay as it is while Pairs is used.
void PrepareReplacements(const TLineList& list, TPairList& pairs);

}  // namespace tw
