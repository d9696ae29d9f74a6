// Command-line splitter: file arguments and parameters.
#include "TwParameter.h"

#include "TwUtils.h"
#include "platform/Process.h"

namespace tw {

namespace {

// Trims the piece and files it under one of the two lists; empty pieces vanish.
void StoreSegment(std::u16string& segment, bool isParameter, bool parameterInGbS,
                  std::vector<std::u16string>& dateien, std::vector<std::u16string>& parameter) {
  std::u16string s = Trim(segment);
  segment.clear();
  if (s.empty()) return;
  if (isParameter) {
    if (parameterInGbS && s.size() > 1) s[1] = UpperCase(s.substr(1, 1))[0];
    parameter.push_back(std::move(s));
  } else {
    dateien.push_back(std::move(s));
  }
}

// The process arguments after the program's own path, split here where the
// platform hands over the whole command line.
std::vector<std::u16string> ProcessArguments() {
  std::u16string line;
  if (!plat::WholeCommandLine(line)) return plat::Arguments();
  std::vector<std::u16string> arguments = SplitCommandLine(line);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> arguments;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] <= u' ') {
      ++i;
      continue;
    }
    std::u16string argument;
    bool quoted = false;
    for (; i < line.size() && (quoted || line[i] > u' '); ++i) {
      if (line[i] == u'"') {
        quoted = !quoted;
      } else {
        argument += line[i];
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

TParamClass::TParamClass(const TCharSet& parameterzeichen, bool parameterInGbS)
    : TParamClass(ProcessArguments(), parameterzeichen, parameterInGbS,
                  plat::Conventions().OptionArgumentIsWhole) {}

TParamClass::TParamClass(const std::vector<std::u16string>& arguments,
                         const TCharSet& parameterzeichen, bool parameterInGbS,
                         bool wholeOptionArguments) {
  for (const std::u16string& argument : arguments) {
    std::u16string segment;
    if (wholeOptionArguments) {
      // Option characters inside file and folder names are common here, so
      // only the argument's first character decides.
      segment = Trim(argument);
      StoreSegment(segment, !segment.empty() && parameterzeichen.Contains(segment[0]),
                   parameterInGbS, FDateien, FParameter);
      continue;
    }
    bool isParameter = false;
    for (char16_t c : argument) {
      if (parameterzeichen.Contains(c)) {
        StoreSegment(segment, isParameter, parameterInGbS, FDateien, FParameter);
        isParameter = true;
      }
      segment += c;
    }
    StoreSegment(segment, isParameter, parameterInGbS, FDateien, FParameter);
  }
}

std::u16string TParamClass::GetDateien(int index) const {
  return index < 1 || index > GetDateienCount() ? std::u16string() : FDateien[index - 1];
}
std::u16string TParamClass::GetParameter(int index) const {
  return index < 1 || index > GetParameterCount() ? std::u16string() : FParameter[index - 1];
}

}  // namespace tw
