// The console layer: all writing, keys, Escape polls and the beep go through here.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// Module state, set by InitConsole.
extern bool NoConsole;    // standard output is not a usable terminal
extern int WindowHeight;  // rows of the terminal; 0 when NoConsole

void InitConsole();
void SetProcessedOutput();
void SetProcessedInput();

// Written in the locale's character set and flushed at once; a failed write
// throws tw::EOutputError. WriteTextLn ends the line with CR LF.
void WriteText(std::u16string_view s);
void WriteTextLn(std::u16string_view s);
// The same in a colour on a terminal, plainly when output is redirected:
// then no escape sequence is written.
enum class TLineColour { Plain, Removed, Added };
void WriteTextLn(std::u16string_view s, TLineColour colour);
// S and CR LF on standard error; never throws. Only for the last word when
// standard output has failed: all other messages go to standard output.
void WriteErrorLn(std::u16string_view s);

bool KeyPressed();
// Waits for a key that carries a character; 27 for Escape; 0 at once
// without a terminal on standard input.
char16_t ReadKey();
// Drains waiting keys; true when an Escape was among them (stops right after it).
bool EscPressed();
// BEL to the controlling terminal only.
void Beep();

}  // namespace tw
