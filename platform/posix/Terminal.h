// What the POSIX console and signal adapters share about the terminal.
#pragma once

namespace plat::posix {

// Puts standard input's terminal back into the mode found at start;
// async-signal-safe, does nothing when the mode was never changed.
void RestoreTerminal() noexcept;

// Puts the terminal back into key-by-key mode after the program was stopped
// and continued; async-signal-safe, only while the program is in the
// foreground and the mode was set.
void ReapplyKeyMode() noexcept;

// Read end of the pipe a held signal writes to, so that a key wait wakes up;
// -1 when there is none.
int SignalWakeFd() noexcept;
// The held signal, 0 when none.
int HeldSignal() noexcept;

}  // namespace plat::posix
