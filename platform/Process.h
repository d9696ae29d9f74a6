// The running process: its arguments, its executable, the platform's
// command-line conventions, and the handling of Ctrl+C, SIGTERM and SIGHUP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// Keeps the process arguments (after the program's own path), decoded.
void SetArguments(int argc, char** argv);
const std::vector<std::u16string>& Arguments();
// The whole command line, program path first, where the platform hands it
// over unsplit and the program splits it itself; false where Arguments()
// holds the arguments already split.
bool WholeCommandLine(std::u16string& line);

// Full path of the running executable; throws tw::EInOutError when unknown.
std::u16string ExecutablePath();

// How many files and folders the process may hold open at once, after that
// limit was raised as far as the system lets it; SIZE_MAX where the platform
// has no such limit.
size_t OpenFilesLimit();

// How the command line is written on this platform.
struct TConventions {
  char16_t OptionChar;          // '-' on POSIX, '/' on Windows
  bool OptionArgumentIsWhole;   // an argument that starts with OptionChar is one parameter
  bool SummaryLineEnd;          // the summary sentence ends with CR LF: the shell's prompt
                                // would otherwise follow it on the same line
  const char16_t* Example1[1];  // help examples, argument by argument
  const char16_t* Example2[2];
  const char16_t* Example3[4];
  const char16_t* HelpWord;     // "--help" where the platform's programs know it, else null:
                                // the help, as with OptionChar and '?'
  const char16_t* VersionWord;  // "--version" likewise, else null: the banner's first line
};
const TConventions& Conventions();

// The critical-error mode: system dialogs such as the one asking for a medium
// are suppressed, and the failing call just reports its error. Returns the
// mode found, for RestoreErrorMode. Nothing happens where there is no such mode.
uint32_t SuppressCriticalErrors();
void RestoreErrorMode(uint32_t saved);

// Signals that end the program (Ctrl+C, SIGTERM, SIGHUP). Outside a file
// section they end it at once, terminal restored. Inside a section they are
// held back: EndFileSection then ends the program, and a key wait inside the
// section throws tw::TSignalExit instead of waiting.
void InstallSignalHandlers();
void BeginFileSection();
void EndFileSection();
bool SignalPending();
// Restores the terminal and ends the process by the signal that was held.
[[noreturn]] void EndBySignal(int signal);

}  // namespace plat
