// Console layer (minimal until the terminal adapter exists).
#include "TwKonsole.h"

#include <unistd.h>

#include "TwErrors.h"
#include "TwUtils.h"

namespace tw {

bool NoConsole = true;
int WindowHeight = 0;

void InitConsole() {}
void SetProcessedOutput() {}
void SetProcessedInput() {}

void WriteText(std::u16string_view s) {
  const std::string b = ToUtf8(s);
  if (!b.empty() && write(1, b.data(), b.size()) < 0) throw EInOutError("write");
}
void WriteTextLn(std::u16string_view s) {
  std::u16string t(s);
  t += u"\r\n";
  WriteText(t);
}
bool KeyPressed() { return false; }
char16_t ReadKey() { return 0; }
bool EscPressed() { return false; }
void Beep() {}

}  // namespace tw
