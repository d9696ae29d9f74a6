// Splits the program's arguments into file arguments and parameters.
#pragma once

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// A set of 8-bit characters; a unit above U+00FF never belongs to it.
class TCharSet {
 public:
  TCharSet() = default;
  TCharSet(std::initializer_list<char16_t> members) {
    for (char16_t c : members) Include(c);
  }
  void Include(char16_t c) {
    if (c <= 0xFF) FBits.set(c);
  }
  bool Contains(char16_t c) const { return c <= 0xFF && FBits.test(c); }

 private:
  std::bitset<256> FBits;
};

// The arguments of a whole command line, the program's path first: each is a
// run of characters above U+0020; a stretch in double quotes belongs to its
// argument with its spaces, and the quotes themselves are removed.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

class TParamClass {
 public:
  // Splits the process arguments after the program's own path.
  TParamClass(const TCharSet& parameterzeichen, bool parameterInGbS);
  // Splits the given arguments; WholeOptionArguments is the platform rule that
  // an argument beginning with a parameter character is one parameter as a whole.
  TParamClass(const std::vector<std::u16string>& arguments, const TCharSet& parameterzeichen,
              bool parameterInGbS, bool wholeOptionArguments);

  // 1-based; an empty string outside 1..Count.
  std::u16string GetDateien(int index) const;
  std::u16string GetParameter(int index) const;
  int GetDateienCount() const { return static_cast<int>(FDateien.size()); }
  int GetParameterCount() const { return static_cast<int>(FParameter.size()); }

 private:
  std::vector<std::u16string> FDateien;
  std::vector<std::u16string> FParameter;
};

}  // namespace tw
