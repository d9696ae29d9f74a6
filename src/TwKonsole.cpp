// Console layer: writing, keys, Escape polls and the beep, over the platform's terminal.
#include "TwKonsole.h"

#include "TwTextEncoding.h"
#include "platform/Console.h"
#include "platform/Process.h"

namespace tw {

bool NoConsole = true;
int WindowHeight = 0;

void InitConsole() {
  // Before the program opens anything of its own, so that nothing of it can
  // take the place of a closed standard stream.
  plat::OpenMissingStandardStreams();
  // Handlers next: from here on every end of the program restores the terminal.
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

static std::string Encoded(std::u16string_view s) {
  if (!plat::OutputIsUtf8()) return plat::EncodeOutput(s);
  std::string bytes;
  bytes.reserve(s.size());
  AppendUtf8(bytes, s, TUnpaired::Question);
  return bytes;
}

// One write per text, so that nothing comes between its parts.
static void Write(std::u16string_view s) {
  plat::WriteOutput(Encoded(s));
}

void WriteText(std::u16string_view s) {
  Write(s);
}

void WriteTextLn(std::u16string_view s, TLineColour colour) {
  if (NoConsole || colour == TLineColour::Plain) {
    WriteTextLn(s);
    return;
  }
  plat::SetOutputColour(colour == TLineColour::Removed ? plat::TTextColour::Red
                                                       : plat::TTextColour::Green);
  // The colour ends before the line end, so that an interrupted line leaves
  // no colour behind on the next one.
  Write(s);
  plat::SetOutputColour(plat::TTextColour::Plain);
  Write(u"\r\n");
}

void WriteTextLn(std::u16string_view s) {
  // One write for text and line end, so that nothing comes between them.
  std::u16string line;
  line.reserve(s.size() + 2);
  line += s;
  line += u"\r\n";
  Write(line);
}

void WriteErrorLn(std::u16string_view s) {
  try {
    plat::WriteErrorOutput(Encoded(std::u16string(s) + u"\r\n"));
  } catch (const std::exception&) {
    // Nothing is left to tell it with; the exit code still does.
  }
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
