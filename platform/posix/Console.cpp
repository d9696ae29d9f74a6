// The console on a POSIX terminal: size from TIOCGWINSZ, key-by-key input in
// non-canonical mode, output in the locale's character set, BEL to /dev/tty.
#include "platform/Console.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TwErrors.h"
#include "TwTextEncoding.h"
#include "platform/Process.h"
#include "platform/posix/Terminal.h"

namespace plat {
namespace {

// A key sequence (cursor keys, function keys, Alt+key) arrives from the
// terminal in one piece; a byte after ESC that takes longer was typed by hand.
constexpr int kSequenceMs = 40;

// --- Terminal mode -------------------------------------------------------

struct termios gSavedMode;
struct termios gKeyMode;
volatile sig_atomic_t gModeSaved = 0;
bool gExitHookSet = false;
bool gKeysReadable = false;  // standard input is a terminal in the foreground
bool gInputGone = false;

void RestoreAtExit() {
  posix::RestoreTerminal();
}

// --- Character sets -------------------------------------------------------

bool gInitDone = false;
bool gUtf8 = true;
std::string gCharset = "UTF-8";
iconv_t gToOutput = reinterpret_cast<iconv_t>(-1);
iconv_t gFromInput = reinterpret_cast<iconv_t>(-1);

void CloseConverters() {
  if (gToOutput != reinterpret_cast<iconv_t>(-1)) iconv_close(gToOutput);
  if (gFromInput != reinterpret_cast<iconv_t>(-1)) iconv_close(gFromInput);
  gToOutput = gFromInput = reinterpret_cast<iconv_t>(-1);
}

// The codeset of the first of LC_ALL, LC_CTYPE, LANG that is set: the part
// after "." up to "@"; empty when it names none.
std::string LocaleCodeset() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == 0) continue;
    const std::string locale(v);
    const size_t dot = locale.find('.');
    if (dot == std::string::npos) return "";
    const size_t at = locale.find('@', dot);
    return locale.substr(dot + 1, at == std::string::npos ? std::string::npos : at - dot - 1);
  }
  return "";
}

// Upper-case letters and digits only: "utf8", "UTF-8" and "Utf_8" compare equal.
std::string Folded(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c >= 'a' && c <= 'z')
      r += static_cast<char>(c - 'a' + 'A');
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      r += c;
  }
  return r;
}

void ChooseCharset() {
  CloseConverters();
  gUtf8 = true;
  gCharset = "UTF-8";
  const std::string codeset = LocaleCodeset();
  const std::string f = Folded(codeset);
  // No set named, or only ASCII: UTF-8, so that umlauts survive.
  if (f.empty() || f == "UTF8" || f == "ASCII" || f == "USASCII" || f == "ANSIX341968" ||
      f == "646")
    return;
  const iconv_t out = iconv_open(codeset.c_str(), "UTF-16LE");
  if (out == reinterpret_cast<iconv_t>(-1)) return;  // unknown set: UTF-8
  gToOutput = out;
  gFromInput = iconv_open("UTF-16LE", codeset.c_str());
  gUtf8 = false;
  gCharset = codeset;
}

void EnsureInit() {
  if (!gInitDone) InitTerminal();
}

bool IsHigh(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// Runs the converter over In, growing Out as needed; stops at a character the
// set cannot show (returns false, In left at it) or at the end.
bool Convert(iconv_t cd, char*& in, size_t& inLeft, std::string& out) {
  for (;;) {
    const size_t used = out.size();
    out.resize(used + inLeft * 2 + 16);
    char* o = out.data() + used;
    size_t oLeft = out.size() - used;
    const size_t rc = iconv(cd, in == nullptr ? nullptr : &in, &inLeft, &o, &oLeft);
    const int err = errno;
    out.resize(out.size() - oLeft);
    if (rc != static_cast<size_t>(-1)) return true;
    if (err == E2BIG) continue;
    return false;
  }
}

std::string EncodeOther(std::u16string_view s) {
  std::string units;
  units.reserve(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (IsHigh(c) && i + 1 < s.size() && IsLow(s[i + 1])) {
      units += static_cast<char>(c & 0xFF);
      units += static_cast<char>(c >> 8);
      c = s[++i];
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = u'?';
    }
    units += static_cast<char>(c & 0xFF);
    units += static_cast<char>(c >> 8);
  }
  std::string out;
  iconv(gToOutput, nullptr, nullptr, nullptr, nullptr);
  char* in = units.data();
  size_t inLeft = units.size();
  while (!Convert(gToOutput, in, inLeft, out)) {
    // The set cannot show this character: "?" in its place, converted too so
    // that a shifting set stays in step.
    const size_t skip =
        inLeft >= 4 && IsHigh(static_cast<char16_t>(static_cast<unsigned char>(in[0]) |
                                                    (static_cast<unsigned char>(in[1]) << 8)))
            ? 4
            : 2;
    if (inLeft < skip) break;
    in += skip;
    inLeft -= skip;
    char q[2] = {'?', 0};
    char* qp = q;
    size_t qLeft = 2;
    if (!Convert(gToOutput, qp, qLeft, out)) out += '?';
  }
  char* none = nullptr;
  size_t zero = 0;
  Convert(gToOutput, none, zero, out);  // back to the initial shift state
  return out;
}

// The reason in the program's language: the system's texts follow the locale.
const char* WriteErrorReason(int err) {
  switch (err) {
    case EPIPE:
      return "der Empfänger hat die Verbindung beendet";
    case ENOSPC:
      return "kein Platz mehr auf dem Datenträger";
    case EBADF:
      return "sie ist geschlossen";
    case EDQUOT:
      return "das Speicherkontingent ist erschöpft";
    case EFBIG:
      return "die Datei wäre zu groß";
    case EIO:
      return "Ein-/Ausgabefehler";
    default:
      return nullptr;
  }
}

[[noreturn]] void ThrowWriteError(int err) {
  std::string message = "Die Ausgabe ist nicht schreibbar: ";
  const char* reason = WriteErrorReason(err);
  message += reason != nullptr ? reason : "Fehler " + std::to_string(err);
  throw tw::EOutputError(message);
}

// --- Output --------------------------------------------------------------

// How standard output is written, found once at start. A regular file, a
// block device and the null device never keep a write waiting for a reader:
// they are written at once. Any other output is written without waiting
// where the system can do that (pipes and sockets), and waited on only when
// it has no room; where it cannot (a terminal, a named pipe), every piece is
// waited on before it is written.
enum class TOutput { Direct, NoWait, Wait };
TOutput gOutput = TOutput::Wait;

TOutput OutputKind() {
  struct stat out;
  if (fstat(1, &out) != 0) return TOutput::Wait;  // the write says what is wrong
  if (S_ISREG(out.st_mode) || S_ISBLK(out.st_mode)) return TOutput::Direct;
  struct stat null;
  if (S_ISCHR(out.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
      null.st_rdev == out.st_rdev)
    return TOutput::Direct;
  return TOutput::NoWait;
}

// Waits until standard output has room. A held signal ends the wait by
// throwing: its byte stays in the wake pipe until then, so that a signal
// that came just before the wait ends it at once.
void WaitForRoom() {
  for (;;) {
    pollfd fds[2] = {{1, POLLOUT, 0}, {posix::SignalWakeFd(), POLLIN, 0}};
    const int rc = poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      ThrowWriteError(errno);
    }
    if (fds[0].revents != 0) return;
    if (posix::HeldSignal() != 0) throw tw::TSignalExit{posix::HeldSignal()};
  }
}

// As much of Bytes as standard output takes now; -1 with EAGAIN where it
// would have to wait, and with EOPNOTSUPP, EINVAL or ENOSYS where the system
// cannot write this output without waiting.
ssize_t WriteWithoutWait(std::string_view bytes) {
  iovec piece = {const_cast<char*>(bytes.data()), bytes.size()};
  return pwritev2(1, &piece, 1, -1, RWF_NOWAIT);
}

// --- Key input -----------------------------------------------------------

std::string gBuf;
size_t gPos = 0;
char16_t gLowPending = 0;

// Waits up to TimeoutMs (-1: without limit) for standard input; a held signal
// ends an unlimited wait by throwing.
bool WaitInput(int timeoutMs) {
  for (;;) {
    if (timeoutMs < 0 && posix::HeldSignal() != 0) throw tw::TSignalExit{posix::HeldSignal()};
    pollfd fds[2] = {{0, POLLIN, 0}, {posix::SignalWakeFd(), POLLIN, 0}};
    const nfds_t n = timeoutMs < 0 && fds[1].fd >= 0 ? 2 : 1;
    const int rc = poll(fds, n, timeoutMs);
    if (rc < 0) {
      if (errno == EINTR) continue;
      gInputGone = true;
      return false;
    }
    if (rc == 0) return false;
    if (fds[0].revents != 0) return true;
    // Only the wake pipe: loop to throw for the held signal.
    if (posix::HeldSignal() == 0) {
      char drain[16];
      while (read(fds[1].fd, drain, sizeof drain) > 0) {
      }
    }
  }
}

// The next input byte, waiting up to TimeoutMs (-1: without limit); -1 when
// none came or input is gone.
int NextByte(int timeoutMs) {
  if (gPos < gBuf.size()) return static_cast<unsigned char>(gBuf[gPos++]);
  if (gInputGone) return -1;
  for (;;) {
    if (!WaitInput(timeoutMs)) return -1;
    char chunk[64];
    const ssize_t n = read(0, chunk, sizeof chunk);
    if (n > 0) {
      gBuf.assign(chunk, n);
      gPos = 0;
      return static_cast<unsigned char>(gBuf[gPos++]);
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    gInputGone = true;  // end of input or hang-up
    return -1;
  }
}

void PutBack() {
  if (gPos > 0) --gPos;
}

// The rest of a UTF-8 character after its lead byte; U+FFFD for a broken one.
uint32_t Utf8Char(int lead) {
  if (lead < 0x80) return lead;
  const tw::TUtf8Lead rules = tw::Utf8Lead(static_cast<unsigned>(lead));
  if (rules.More == 0) return 0xFFFD;
  uint32_t c = rules.Bits;
  for (unsigned i = 0; i < rules.More; ++i) {
    const int b = NextByte(kSequenceMs);
    if (b < 0) return 0xFFFD;
    const unsigned lo = i == 0 ? rules.Low : 0x80, hi = i == 0 ? rules.High : 0xBF;
    if (static_cast<unsigned>(b) < lo || static_cast<unsigned>(b) > hi) {
      PutBack();
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  return c;
}

// A character of the locale's set other than UTF-8, byte by byte until the
// converter has a whole one.
uint32_t OtherChar(int first) {
  if (gFromInput == reinterpret_cast<iconv_t>(-1)) return first < 0x80 ? first : 0xFFFD;
  std::string bytes(1, static_cast<char>(first));
  for (;;) {
    iconv(gFromInput, nullptr, nullptr, nullptr, nullptr);
    char* in = bytes.data();
    size_t inLeft = bytes.size();
    char out[8];
    char* o = out;
    size_t oLeft = sizeof out;
    const size_t rc = iconv(gFromInput, &in, &inLeft, &o, &oLeft);
    const size_t got = sizeof out - oLeft;
    if (got >= 2) {
      const auto unit = [&](size_t i) {
        return static_cast<char16_t>(static_cast<unsigned char>(out[i]) |
                                     (static_cast<unsigned char>(out[i + 1]) << 8));
      };
      const char16_t u = unit(0);
      if (IsHigh(u) && got >= 4) return 0x10000 + ((u - 0xD800) << 10) + (unit(2) - 0xDC00);
      return u;
    }
    if (rc == static_cast<size_t>(-1) && errno == EINVAL && bytes.size() < 6) {
      const int b = NextByte(kSequenceMs);
      if (b >= 0) {
        bytes += static_cast<char>(b);
        continue;
      }
    }
    return 0xFFFD;
  }
}

uint32_t CharFrom(int first) {
  return gUtf8 ? Utf8Char(first) : OtherChar(first);
}

// After ESC: the rest of a terminal sequence, which carries no character.
// False when ESC stands alone.
bool SkipSequence() {
  const int c = NextByte(kSequenceMs);
  if (c < 0) return false;
  if (c == 0x1B) {
    PutBack();  // Escape pressed twice
    return false;
  }
  if (c == '[') {
    // CSI: parameter and intermediate bytes up to a final byte; the Linux
    // console's F1 to F5 are ESC [ [ letter.
    int b = NextByte(kSequenceMs);
    if (b == '[') b = NextByte(kSequenceMs);
    while (b >= 0x20 && b < 0x40) b = NextByte(kSequenceMs);
    if (b >= 0 && (b < 0x40 || b > 0x7E)) PutBack();
    return true;
  }
  if (c == 'O') {
    const int b = NextByte(kSequenceMs);
    if (b >= 0 && (b < 0x20 || b > 0x7E)) PutBack();
    return true;
  }
  CharFrom(c);  // Alt with a key
  return true;
}

}  // namespace

namespace posix {
// Only in the foreground: a job in the background would be stopped by the
// attempt, and the shell has set its own mode by then.
bool InForeground() noexcept {
  return tcgetpgrp(0) == getpgrp();
}

void RestoreTerminal() noexcept {
  if (gModeSaved && InForeground()) tcsetattr(0, TCSANOW, &gSavedMode);
}

void ReapplyKeyMode() noexcept {
  if (gModeSaved && InForeground()) tcsetattr(0, TCSANOW, &gKeyMode);
}
}  // namespace posix

void InitTerminal() {
  gInitDone = true;
  ChooseCharset();
  gOutput = OutputKind();
  // A job in the background may not read the terminal; it runs as without one.
  gKeysReadable = isatty(0) && tcgetpgrp(0) == getpgrp();
  gInputGone = false;
  gBuf.clear();
  gPos = 0;
  gLowPending = 0;
}

bool OutputWindowSize(int& rows, int& columns) {
  rows = columns = 0;
  if (!isatty(1)) return false;
  winsize ws = {};
  if (ioctl(1, TIOCGWINSZ, &ws) != 0) return false;
  rows = ws.ws_row;
  columns = ws.ws_col;
  return true;
}

void EnableProcessedOutput() {}

void EnableKeyInput() {
  EnsureInit();
  if (!gKeysReadable || gModeSaved) return;
  struct termios mode;
  if (tcgetattr(0, &mode) != 0) return;
  gSavedMode = mode;
  mode.c_lflag &= ~(ICANON | ECHO);
  mode.c_lflag |= ISIG;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  gKeyMode = mode;
  // Both modes are complete before a signal handler may use them.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gModeSaved = 1;
  if (!gExitHookSet) {
    gExitHookSet = true;
    std::atexit(RestoreAtExit);
  }
  tcsetattr(0, TCSANOW, &mode);
}

void OpenMissingStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Opened in order, each takes the lowest free number, which is FD.
    const int got = open("/dev/null", O_RDONLY);
    if (got >= 0 && got != fd) {
      dup2(got, fd);
      close(got);
    }
  }
}

bool OutputIsUtf8() {
  EnsureInit();
  return gUtf8;
}

std::string EncodeOutput(std::u16string_view s) {
  EnsureInit();
  return EncodeOther(s);
}

void WriteOutput(std::string_view bytes) {
  EnsureInit();
  // The wait for room, never a write, is where output that cannot go on
  // blocks, so that a signal held while a file is taken up ends that wait.
  // Where every write is waited on, it goes in pieces a pipe takes at once
  // when it has room.
  constexpr size_t kPiece = PIPE_BUF;
  size_t done = 0;
  while (done < bytes.size()) {
    const std::string_view rest = bytes.substr(done);
    ssize_t n = -1;
    if (gOutput == TOutput::Direct) {
      n = write(1, rest.data(), rest.size());
    } else if (gOutput == TOutput::NoWait) {
      n = WriteWithoutWait(rest);
      if (n < 0 && (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS)) {
        gOutput = TOutput::Wait;  // waited on from here on
        continue;
      }
    } else {
      WaitForRoom();
      n = write(1, rest.data(), rest.size() < kPiece ? rest.size() : kPiece);
    }
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      WaitForRoom();
      continue;
    }
    ThrowWriteError(errno);
  }
}

void WriteErrorOutput(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(2, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

std::string OutputCharset() {
  EnsureInit();
  return gCharset;
}

bool KeyWaiting() {
  EnsureInit();
  if (!gKeysReadable || gInputGone) return false;
  // Sent to the background later: what is typed there is meant for the shell.
  if (!posix::InForeground()) return false;
  if (gLowPending != 0 || gPos < gBuf.size()) return true;
  pollfd p = {0, POLLIN, 0};
  while (poll(&p, 1, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return (p.revents & POLLIN) != 0;
}

bool ReadKeyEvent(TKeyEvent& key) {
  EnsureInit();
  if (gLowPending != 0) {
    key = {gLowPending, false};
    gLowPending = 0;
    return true;
  }
  if (!gKeysReadable) return false;
  const int b = NextByte(-1);
  if (b < 0) return false;
  if (b == 0x1B) {
    key = SkipSequence() ? TKeyEvent{0, false} : TKeyEvent{27, true};
    return true;
  }
  const uint32_t c = CharFrom(b);
  if (c >= 0x10000) {
    key = {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)), false};
    gLowPending = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    key = {static_cast<char16_t>(c), false};
  }
  return true;
}

void Beep() {
  // Opened once; the bell goes to the terminal, never into redirected output.
  static const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  const char bel = 0x07;
  while (write(tty, &bel, 1) < 0 && errno == EINTR) {
  }
}

void SetOutputColour(TTextColour colour) {
  switch (colour) {
    case TTextColour::Red:
      WriteOutput("\x1b[31m");
      break;
    case TTextColour::Green:
      WriteOutput("\x1b[32m");
      break;
    case TTextColour::Plain:
      WriteOutput("\x1b[m");
      break;
  }
}

}  // namespace plat
