// The terminal beneath the console layer: its size, key-by-key input, text
// output in the user's character set, and the beep.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Works out, once at start-up, the character set of output and key input and
// whether standard input is a terminal the program may read keys from.
void InitTerminal();

// Rows and columns of the terminal on standard output; false when standard
// output is not a terminal or its size cannot be asked.
bool OutputWindowSize(int& rows, int& columns);

// Output processing stays as the terminal's owner set it.
void EnableProcessedOutput();
// Puts a terminal on standard input into key-by-key mode without echo, with
// Ctrl+C still ending the program; the old mode comes back on every end.
// Nothing happens when standard input is not a terminal.
void EnableKeyInput();

// Opens descriptors 0, 1 and 2 that are closed at start on the null device,
// so that no file or pipe of the program's own can take their place. Output
// to a standard output or error that was closed still fails, as it would
// have: those two are opened for reading only.
void OpenMissingStandardStreams();

// True when the output character set is UTF-8: the program encodes its
// texts itself then.
bool OutputIsUtf8();
// S in the output character set when that is not UTF-8; a character the set
// cannot show (and an unpaired surrogate) becomes "?".
std::string EncodeOutput(std::u16string_view s);
// Writes bytes in the output character set. Throws tw::EOutputError when the
// write fails. Output that cannot go on (a full pipe whose reader stopped)
// does not keep a held signal waiting: then tw::TSignalExit is thrown.
void WriteOutput(std::string_view bytes);
// Bytes on standard error; never throws, for the last word when standard
// output has failed.
void WriteErrorOutput(std::string_view bytes);
// Name of the output character set, for example "UTF-8" or "ISO-8859-1".
std::string OutputCharset();

// One key press. Char is 0 for keys without a character (cursor and function
// keys, Alt combinations); Escape marks the Escape key (Char 27).
struct TKeyEvent {
  char16_t Char;
  bool Escape;
};

// True when a key can be read without waiting; false without a terminal.
bool KeyWaiting();
// Waits for the next key. False at once when keys cannot be read (no
// terminal, input gone). Inside a file section a held signal throws
// tw::TSignalExit instead of waiting on.
bool ReadKeyEvent(TKeyEvent& key);

// BEL to the controlling terminal; nothing when there is none.
void Beep();

// The colour of the text written next on a terminal; Plain is the
// terminal's own. Only for a terminal: redirected output gets no colour.
enum class TTextColour { Plain, Red, Green };
void SetOutputColour(TTextColour colour);

}  // namespace plat
