// Console layer: writing, keys, Escape polls and the beep, over the platform's terminal.
#include "TwKonsole.h"

#include "TwTextEncoding.h"
#include "platform/Console.h"
#include "platform/Process.h"

namespace tw {

bool NoConsole = true;
int WindowHeight = 0;

void InitConsole() {
  // Handlers first: from here on every end of the program restores the terminal.
  plat::InstallSignalHandlers();
  plat::InitTerminal();
  int rows = 0;
  int columns = 0;
  NoConsole = !plat::OutputWindowSize(rows, columns) || rows <= 0 || columns <= 0;
  WindowHeight = NoConsole ? 0 : rows;
}

void SetProcessedOutput() {
  plat::EnableProcessedOutput();
}
void SetProcessedInput() {
  plat::EnableKeyInput();
}

// One write per text, so that nothing comes between its parts.
static void Write(std::u16string_view s) {
  if (plat::OutputIsUtf8()) {
    std::string bytes;
    bytes.reserve(s.size());
    AppendUtf8(bytes, s, TUnpaired::Question);
    plat::WriteOutput(bytes);
  } else {
    plat::WriteOutput(plat::EncodeOutput(s));
  }
}

void WriteText(std::u16string_view s) {
  Write(s);
}

void WriteTextLn(std::u16string_view s) {
  // One write for text and line end, so that nothing comes between them.
  std::u16string line;
  line.reserve(s.size() + 2);
  line += s;
  line += u"\r\n";
  Write(line);
}

bool KeyPressed() {
  return plat::KeyWaiting();
}

char16_t ReadKey() {
  plat::TKeyEvent key;
  while (plat::ReadKeyEvent(key)) {
    if (key.Char != 0) return key.Char;
  }
  return 0;
}

bool EscPressed() {
  bool result = false;
  plat::TKeyEvent key;
  while (!result && KeyPressed() && plat::ReadKeyEvent(key)) result = key.Escape;
  return result;
}

void Beep() {
  plat::Beep();
}

}  // namespace tw
