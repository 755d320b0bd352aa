/*
 * Turns the bytes of a terminal into events. InputReader sleeps in poll() on the terminal, a pipe
 * and an optional wake descriptor, and hands what it reads to InputDecoder::feed, which appends to
 * pending_ and decodes from the front until the bytes run out or a sequence is incomplete. Escape
 * sequences go from decode_one to decode_escape and decode_csi, while a bracketed paste collects
 * in paste_ until its end marker. The SIGWINCH handler only writes a byte to the pipe, so the
 * terminal size is read outside the signal handler. Events wait in two queues, decoder_events_ and
 * the decoder's own, and wait() and read() look in both before reading more.
 */
#include "tui/toolkit/input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <stdexcept>
#include <vector>

#include "errors/app_error.hpp"
#include "text/utf8.hpp"
#include "tui/toolkit/terminal_modes.hpp"

namespace vantrel::tui::toolkit {

namespace {

constexpr std::string_view paste_start = "\x1b[200~";
constexpr std::string_view paste_end = "\x1b[201~";
// How long an incomplete sequence may wait for its rest before it is taken as keys.
constexpr int escape_wait_ms = 30;

// xterm's modifier parameter: 1 + (shift 1, alt 2, control 4).
KeyModifiers modifiers_of(int parameter) {
  // 0 (absent or unreadable) and 1 both mean no modifier. 6 is 1 + 5, bits 1 and 4, so Shift and
  // Control; bits above 4 are ignored.
  if (parameter < 2) return 0;
  const int bits = parameter - 1;
  KeyModifiers modifiers = 0;
  if (bits & 1) modifiers |= shift;
  if (bits & 2) modifiers |= alt;
  if (bits & 4) modifiers |= control;
  return modifiers;
}

// Splits at semicolons and keeps empty fields as 0, so positions stay meaningful: "5;;7" gives 5,
// 0, 7, and an empty text gives a single 0. Parsing stops at the first character that is no digit,
// so "97:65" counts as 97; a number too large for int becomes 0.
std::vector<int> parameters_of(std::string_view text) {
  std::vector<int> numbers;
  std::size_t start = 0;
  // `<=` rather than `<`, so that a trailing semicolon still yields its empty last field; the `end
  // + 1` below steps past the size and ends the loop.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(';', start), text.size());
    int value = 0;
    const std::string_view part = text.substr(start, end - start);
    const auto result = std::from_chars(part.data(), part.data() + part.size(), value);
    numbers.push_back(result.ec == std::errc() ? value : 0);
    start = end + 1;
  }
  return numbers;
}

// The key of CSI {code} ~: the editing keys and F1 to F20 (xterm's numbering, with gaps).
bool tilde_key(int code, KeyEvent& key) {
  // The position in this table gives the function number: 15 is at index 4 and so F5, and 17,
  // after the gap, is at index 5 and so F6.
  constexpr int function_codes[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  for (std::size_t i = 0; i < std::size(function_codes); ++i) {
    if (function_codes[i] == code) {
      key.code = KeyCode::F;
      key.function = static_cast<std::uint8_t>(i + 1);
      return true;
    }
  }
  switch (code) {
    case 1:
    case 7:
      key.code = KeyCode::Home;
      return true;
    case 2:
      key.code = KeyCode::Insert;
      return true;
    case 3:
      key.code = KeyCode::Delete;
      return true;
    case 4:
    case 8:
      key.code = KeyCode::End;
      return true;
    case 5:
      key.code = KeyCode::PageUp;
      return true;
    case 6:
      key.code = KeyCode::PageDown;
      return true;
    default:
      return false;
  }
}

// The final letter shared by the SS3 and CSI forms of the cursor keys and F1-F4: sets `key`'s code
// (and function number); false for any other letter.
bool cursor_or_function_key(char letter, KeyEvent& key) {
  switch (letter) {
    case 'A':
      key.code = KeyCode::Up;
      return true;
    case 'B':
      key.code = KeyCode::Down;
      return true;
    case 'C':
      key.code = KeyCode::Right;
      return true;
    case 'D':
      key.code = KeyCode::Left;
      return true;
    case 'H':
      key.code = KeyCode::Home;
      return true;
    case 'F':
      key.code = KeyCode::End;
      return true;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      key.code = KeyCode::F;
      key.function = static_cast<std::uint8_t>(letter - 'P' + 1);
      return true;
    default:
      return false;
  }
}

// A byte below 0x80 read as a key on its own.
KeyEvent ascii_key(unsigned char byte) {
  switch (byte) {
    case '\r':
      return KeyEvent{KeyCode::Enter};
    case '\t':
      return KeyEvent{KeyCode::Tab};
    case 0x7f:
      return KeyEvent{KeyCode::Backspace};
    case 0x08:  // Control+H, which is also what Control+Backspace sends
      return KeyEvent{KeyCode::Backspace, 0, 0, control};
    case 0x1b:
      return KeyEvent{KeyCode::Esc};
    case 0x00:
      return KeyEvent{KeyCode::Char, U' ', 0, control};
    default:
      break;
  }
  // Control with a letter sends the letter's place in the alphabet: 0x03 becomes 'a' + 2,
  // Control+C. Tab, Enter and 0x08 lie in this range too, which is why the switch has to catch
  // them first.
  if (byte >= 0x01 && byte <= 0x1a) return KeyEvent{KeyCode::Char, static_cast<char32_t>('a' + byte - 1), 0, control};
  // 1C-1F: Control with \ ] ^ _ (the characters whose low five bits these are).
  if (byte >= 0x1c && byte <= 0x1f) return KeyEvent{KeyCode::Char, static_cast<char32_t>(byte + 0x40), 0, control};
  KeyEvent key{KeyCode::Char, byte};
  // Shift is inferred for capital letters only; other shifted characters arrive as themselves,
  // without the modifier.
  if (byte >= 'A' && byte <= 'Z') key.modifiers = shift;
  return key;
}

// Whether `prefix` could still become a well-formed UTF-8 character.
bool incomplete_utf8(std::string_view bytes) {
  // Reads the first byte unchecked, so `bytes` must not be empty. A lead byte of 0x80 to 0xc1
  // cannot begin a character and counts as length 1: there is nothing to wait for. E2 82 is the
  // start of a three-byte character and returns true; E2 41 returns false because 41 is no
  // continuation byte.
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 1;
  if (length == 1 || bytes.size() >= length) return false;
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    if ((static_cast<unsigned char>(bytes[i]) & 0xc0) != 0x80) return false;
  }
  return true;
}

}  // namespace

void InputDecoder::feed(std::string_view bytes) {
  pending_.append(bytes);
  // One read may hold many keys, so decoding goes on until it reports that more bytes are needed.
  // A sequence that is recognised but dropped also returns true, so it does not stop the bytes
  // behind it.
  while (decode_keeping_bytes(false)) {
  }
}

void InputDecoder::flush() {
  // A paste has no time limit: its text must not turn into keys because the end marker is late.
  if (in_paste_) return;
  while (!pending_.empty() && decode_keeping_bytes(true)) {
  }
}

bool InputDecoder::decode_keeping_bytes(bool at_end) {
  // A key's sequence is short: the first bytes are kept, and the key decoded from them gets the
  // ones it used.
  constexpr std::size_t longest_key = 64;
  // Taken before decoding, because decode_one may switch in_paste_ on or off and always shortens
  // pending_ when it succeeds.
  const bool was_paste = in_paste_;
  const std::size_t before = pending_.size();
  const std::string front = was_paste ? std::string() : pending_.substr(0, longest_key);
  const std::size_t events_before = events_.size();
  if (!decode_one(at_end)) return false;
  const std::size_t used = before >= pending_.size() ? before - pending_.size() : 0;
  // The bytes belong to a key only if this call added exactly one event; a dropped sequence or a
  // paste start adds none. For Up, sent as ESC [ A, pending_ shrinks by 3 and raw gets those three
  // bytes. A key longer than the kept front gets no raw bytes.
  if (!was_paste && events_.size() == events_before + 1 && used <= front.size()) {
    if (auto* key = std::get_if<KeyEvent>(&events_.back())) key->raw = front.substr(0, used);
  }
  return true;
}

std::optional<Event> InputDecoder::next() {
  if (events_.empty()) return std::nullopt;
  Event event = std::move(events_.front());
  events_.pop_front();
  return event;
}

bool InputDecoder::decode_one(bool at_end) {
  if (in_paste_) {
    // Look for the end marker only in what is new (and the few bytes before it).
    const std::size_t from = paste_.size() >= paste_end.size() ? paste_.size() - (paste_end.size() - 1) : 0;
    // The end marker is six bytes long and may be split between reads, with at most five of them
    // already in paste_. With 100 bytes collected, the search therefore starts at 95, which also
    // avoids scanning a long paste again for each read.
    paste_.append(pending_);
    pending_.clear();
    const std::size_t end = paste_.find(paste_end, from);
    if (end == std::string::npos) return false;
    // What follows the marker is ordinary input again and goes back to pending_. It has to be
    // copied out before the resize below cuts it off.
    pending_ = paste_.substr(end + paste_end.size());
    paste_.resize(end);
    events_.emplace_back(PasteEvent{text::decode_utf8_lossy(paste_)});
    paste_.clear();
    in_paste_ = false;
    return true;
  }
  if (pending_.empty()) return false;
  const auto first = static_cast<unsigned char>(pending_[0]);
  if (first == 0x1b) return decode_escape(at_end);
  if (first < 0x80) {
    push_key(ascii_key(first));
    pending_.erase(0, 1);
    return true;
  }
  // A character split between reads waits here. At the end of the input it is decoded as it
  // stands, which consumes the broken bytes instead of keeping them forever.
  if (!at_end && incomplete_utf8(pending_)) return false;
  const text::DecodedCharacter character = text::decode_utf8_at(pending_, 0);
  push_key(KeyEvent{KeyCode::Char, character.code_point});
  pending_.erase(0, character.length);
  return true;
}

bool InputDecoder::decode_escape(bool at_end) {
  if (pending_.size() == 1) {
    // A lone ESC may be the Escape key or the start of a sequence whose rest is still on its way;
    // only flush(), after a quiet moment, settles it.
    if (!at_end) return false;
    push_key(KeyEvent{KeyCode::Esc});
    pending_.clear();
    return true;
  }
  const char second = pending_[1];
  if (second == '[') {
    std::size_t used = 0;
    // decode_csi sees the bytes after ESC [ and reports through `used` how many of them it took,
    // so the two introducer bytes are added here. `used` counts only when it returns true.
    if (!decode_csi(std::string_view(pending_).substr(2), used, at_end)) return false;
    pending_.erase(0, 2 + used);
    return true;
  }
  if (second == 'O') {
    if (pending_.size() < 3) {
      if (!at_end) return false;
      // ESC O and then silence is Alt with a capital O, hence Shift as well, just as ascii_key
      // would report it.
      push_key(KeyEvent{KeyCode::Char, U'O', 0, alt | shift});
      pending_.erase(0, 2);
      return true;
    }
    KeyEvent key;
    if (cursor_or_function_key(pending_[2], key)) push_key(key);  // unknown: dropped
    pending_.erase(0, 3);
    return true;
  }
  if (second == '\x1b') {
    push_key(KeyEvent{KeyCode::Esc});
    // Only the first ESC is consumed: the second may begin a sequence of its own, as in ESC ESC [
    // A, which gives Escape and then Up.
    pending_.erase(0, 1);
    return true;
  }
  // ESC and one key: that key with Alt.
  std::string rest = pending_.substr(1);
  const auto byte = static_cast<unsigned char>(rest[0]);
  if (byte < 0x80) {
    KeyEvent key = ascii_key(byte);
    // Added to what ascii_key found, so ESC 0x01 is Control+Alt+A.
    key.modifiers |= alt;
    push_key(key);
    pending_.erase(0, 2);
    return true;
  }
  if (!at_end && incomplete_utf8(rest)) return false;
  const text::DecodedCharacter character = text::decode_utf8_at(rest, 0);
  push_key(KeyEvent{KeyCode::Char, character.code_point, 0, alt});
  pending_.erase(0, 1 + character.length);
  return true;
}

bool InputDecoder::decode_csi(std::string_view sequence, std::size_t& used, bool at_end) {
  // Parameter and intermediate bytes 0x20–0x3f, then a final byte 0x40–0x7e.
  std::size_t final_at = 0;
  while (final_at < sequence.size()) {
    const auto byte = static_cast<unsigned char>(sequence[final_at]);
    if (byte >= 0x40 && byte <= 0x7e) break;
    if (byte < 0x20 || byte > 0x3f) {  // not a CSI after all: ESC [ as Alt+[, the rest as keys
      push_key(KeyEvent{KeyCode::Char, U'[', 0, alt});
      // With `used` at 0 only ESC [ is removed by the caller, and the bytes after it are decoded
      // again as input of their own.
      used = 0;
      return true;
    }
    ++final_at;
  }
  if (final_at == sequence.size()) {
    if (!at_end) return false;
    push_key(KeyEvent{KeyCode::Char, U'[', 0, alt});
    used = 0;
    return true;
  }
  used = final_at + 1;
  const char final_byte = sequence[final_at];
  const std::string_view parameters = sequence.substr(0, final_at);
  // The mouse forms are tested before the general parameters, since '<' is no number and the
  // classic report carries data after its final byte.
  if (!parameters.empty() && parameters[0] == '<' && (final_byte == 'M' || final_byte == 'm')) {
    decode_sgr_mouse(parameters.substr(1), final_byte == 'm');
    return true;
  }
  if (final_byte == 'M' && parameters.empty()) {
    // The classic mouse report: three bytes follow, each 32 more than its value.
    if (sequence.size() < used + 3) {
      if (!at_end) return false;
      used = sequence.size();  // cut short: dropped
      return true;
    }
    const auto value = [&](std::size_t i) { return static_cast<unsigned char>(sequence[used + i]); };
    // A button byte below 32 is invalid and read as 3, a release of an unknown button. Positions
    // count from 33: the byte 33 is column 0 and 43 is column 10.
    const unsigned code = value(0) >= 32 ? value(0) - 32u : 3u;
    const std::uint16_t column = value(1) > 32 ? static_cast<std::uint16_t>(value(1) - 33) : 0;
    const std::uint16_t row = value(2) > 32 ? static_cast<std::uint16_t>(value(2) - 33) : 0;
    used += 3;
    // This form has no separate final letter for a release: button bits 3 mean one, unless the
    // motion (32) or wheel (64) bit is set, since 35 is motion with no button held.
    push_mouse(code, column, row, (code & 3) == 3 && !(code & 0x60));
    return true;
  }
  if ((final_byte == 'I' || final_byte == 'O') && parameters.empty()) {
    events_.emplace_back(FocusEvent{final_byte == 'I'});
    return true;
  }
  if (final_byte == '~' && parameters == "200") {
    // From the next decode_one call on, the remaining bytes go to paste_ unread until the end
    // marker.
    in_paste_ = true;
    paste_.clear();
    return true;
  }
  if (final_byte == '~' && parameters == "201") return true;  // a stray end marker
  const std::vector<int> numbers = parameters_of(parameters);
  // The modifiers are the second parameter in all the key forms below: CSI 1;5C has 5, so it is
  // Control+Right, and CSI 3;2~ is Shift+Delete.
  const KeyModifiers modifiers = numbers.size() >= 2 ? modifiers_of(numbers[1]) : 0;
  KeyEvent key;
  key.modifiers = modifiers;
  if (cursor_or_function_key(final_byte, key)) {
    push_key(key);
    return true;
  }
  switch (final_byte) {
    case 'Z':
      key.code = KeyCode::BackTab;
      key.modifiers |= shift;
      break;
    case 'u': {
      // The fixterms / kitty form: CSI code ; modifiers u.
      const int code = numbers.empty() ? 0 : numbers[0];
      if (code == 13)
        key.code = KeyCode::Enter;
      else if (code == 9)
        key.code = KeyCode::Tab;
      else if (code == 27)
        key.code = KeyCode::Esc;
      else if (code == 127)
        key.code = KeyCode::Backspace;
      else if (code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff)) {
        key.code = KeyCode::Char;
        key.character = static_cast<char32_t>(code);
      } else {
        return true;
      }
      break;
    }
    case '~':
      if (!tilde_key(numbers.empty() ? 0 : numbers[0], key)) return true;  // unknown: dropped
      break;
    default:
      return true;  // unknown (focus, cursor reports…): dropped
  }
  push_key(key);
  return true;
}

void InputDecoder::decode_sgr_mouse(std::string_view parameters, bool release) {
  const std::vector<int> numbers = parameters_of(parameters);
  if (numbers.size() != 3 || numbers[0] < 0) return;
  // Reports count from 1, events from 0: 10 becomes 9, and both 0 and 1 become 0. The clamp keeps
  // the cast to 16 bits from wrapping.
  const auto coordinate = [](int value) { return static_cast<std::uint16_t>(std::clamp(value - 1, 0, 0xFFFF)); };
  push_mouse(static_cast<unsigned>(numbers[0]), coordinate(numbers[1]), coordinate(numbers[2]), release);
}

void InputDecoder::push_mouse(unsigned code, std::uint16_t column, std::uint16_t row, bool release) {
  MouseEvent mouse;
  mouse.column = column;
  mouse.row = row;
  if (code & 4) mouse.modifiers |= shift;
  if (code & 8) mouse.modifiers |= alt;
  if (code & 16) mouse.modifiers |= control;
  const unsigned low = code & 3;
  // The wheel bit is tested before motion and release because it changes the meaning of the low
  // bits: 64 is up and 65 down, and 68 is up with Shift.
  if (code & 64) {
    if (code & 128) return;  // buttons 8 to 11: not reported on
    constexpr MouseKind wheels[] = {MouseKind::WheelUp, MouseKind::WheelDown, MouseKind::WheelLeft,
                                    MouseKind::WheelRight};
    mouse.kind = wheels[low];
  } else if (code & 128) {
    return;
  } else if (code & 32) {
    // With motion, low bits 3 mean that no button is held: 35 is a move, 32 a drag with button 1.
    mouse.kind = low == 3 ? MouseKind::Move : MouseKind::Drag;
    mouse.button = low == 3 ? 0 : static_cast<std::uint8_t>(low + 1);
  } else if (release) {
    mouse.kind = MouseKind::Release;
    mouse.button = low == 3 ? 0 : static_cast<std::uint8_t>(low + 1);
  } else {
    mouse.kind = MouseKind::Press;
    mouse.button = static_cast<std::uint8_t>(low + 1);
  }
  events_.emplace_back(mouse);
}

// --- the reader ---------------------------------------------------------------------------

namespace {

std::atomic<int> winch_write_fd{-1};
struct sigaction previous_winch_action {};

// Runs in signal context, so it does no more than an atomic load and a write(), and restores errno
// for the code it interrupted. The pipe does not block: if it is full the byte is lost, but those
// already in it wake the reader just as well.
void on_winch(int) {
  const int saved_errno = errno;
  const int fd = winch_write_fd.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

InputReader::InputReader(int input_fd, int size_fd) : input_fd_(input_fd), size_fd_(size_fd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw AppError::terminal("cannot create the resize pipe");
  int expected = -1;
  // -1 means no reader exists, so the exchange succeeds for one at a time. On failure both ends
  // are closed by hand, as the destructor does not run when a constructor throws.
  if (!winch_write_fd.compare_exchange_strong(expected, fds[1])) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw AppError::terminal("another input reader is active");
  }
  wake_read_ = fds[0];
  struct sigaction action {};
  action.sa_handler = on_winch;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &action, &previous_winch_action);
}

InputReader::~InputReader() {
  ::sigaction(SIGWINCH, &previous_winch_action, nullptr);
  // The old handler is back in place before the descriptor is withdrawn and closed, so a later
  // signal does not write to a number that may since belong to another file.
  const int write_fd = winch_write_fd.exchange(-1);
  if (write_fd >= 0) ::close(write_fd);
  if (wake_read_ >= 0) ::close(wake_read_);
}

bool InputReader::fill(int timeout_ms, int wake_fd) {
  // poll() skips negative descriptors: that is how an ended input and an absent wake_fd drop out
  // without changing the indexes.
  pollfd fds[3] = {{wake_read_, POLLIN, 0}, {ended_ ? -1 : input_fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const int ready = ::poll(fds, 3, timeout_ms);
  // A poll() interrupted by a signal returns -1 and looks like a timeout here. Callers loop while
  // time is left, and the handler's byte then makes the pipe readable.
  if (ready <= 0) return false;
  bool produced = false;
  if (fds[0].revents & POLLIN) {
    char drain[64];
    // Empties the pipe, so that a burst of signals becomes one resize with the current size. The
    // loop relies on the read end not blocking.
    while (::read(wake_read_, drain, sizeof drain) > 0) {
    }
    try {
      const TerminalSize size = terminal_size(size_fd_);
      decoder_events_.emplace_back(ResizeEvent{size.columns, size.rows});
      produced = true;
    } catch (const AppError&) {
      // No size to report: the resize is dropped.
    }
  }
  if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
    char buffer[4096];
    const ssize_t count = ::read(input_fd_, buffer, sizeof buffer);
    if (count > 0) {
      decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(count)));
      // An incomplete sequence gets a moment for its rest; then it counts as keys.
      while (decoder_.flushable()) {
        pollfd more{input_fd_, POLLIN, 0};
        if (::poll(&more, 1, escape_wait_ms) > 0) {
          const ssize_t extra = ::read(input_fd_, buffer, sizeof buffer);
          // At the end of the input nothing is flushed here: the next round's read meets the end
          // again, flushes and sets ended_.
          if (extra <= 0) break;
          decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(extra)));
        } else {
          decoder_.flush();
        }
      }
      // Means that bytes were taken, not that an event exists: half a paste or a dropped sequence
      // counts too.
      produced = true;
    } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
      // Leftover bytes become keys before the end is recorded. The return value stays false, so
      // callers have to ask the decoder again.
      decoder_.flush();
      ended_ = true;
    }
  }
  return produced;
}

namespace {

// The milliseconds poll() is given for what is left of a wait: rounded up, so that a wait never
// ends early and is tried again at once (a busy loop through the last millisecond).
int poll_timeout(std::chrono::steady_clock::duration left) {
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // The cap keeps the value within int; wait() computes the remainder anew each round, so longer
  // waits still last in full. 4.9 ms becomes 5.
  return static_cast<int>(std::min<std::int64_t>(ms, 60'000));
}

}  // namespace

bool InputReader::poll(std::chrono::milliseconds timeout) {
  return wait(timeout, -1);
}

bool InputReader::wait(std::chrono::nanoseconds timeout, int wake_fd) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (!decoder_events_.empty()) return true;
    if (auto event = decoder_.next()) {
      decoder_events_.push_back(std::move(*event));
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    // With a timeout of 0 the deadline has already passed, yet the input must be looked at once,
    // so only positive timeouts end here.
    if (now >= deadline && timeout > std::chrono::nanoseconds::zero()) return false;
    int wait_ms = poll_timeout(deadline - now);
    // Once the input has ended only the resize pipe is left to watch: wait in short rounds.
    if (ended_) wait_ms = std::min(wait_ms, 50);
    const bool produced = fill(wait_ms, wake_fd);
    if (produced) continue;
    if (wake_fd >= 0) {
      pollfd woken{wake_fd, POLLIN, 0};
      // Checks wake_fd itself, because fill() returns false for a wake-up as for a timeout.
      if (::poll(&woken, 1, 0) > 0) return !decoder_events_.empty() || decoder_.has_events();
    }
    if (wait_ms == 0 || std::chrono::steady_clock::now() >= deadline) {
      // Catches keys that the last round flushed when the input ended, since fill() reported
      // nothing for them.
      if (auto event = decoder_.next()) decoder_events_.push_back(std::move(*event));
      return !decoder_events_.empty();
    }
  }
}

std::optional<Event> InputReader::read() {
  while (true) {
    if (!decoder_events_.empty()) {
      Event event = std::move(decoder_events_.front());
      decoder_events_.pop_front();
      return event;
    }
    if (auto event = decoder_.next()) return event;
    // Tested after both queues, so events decoded before the end are still delivered.
    if (ended_) return std::nullopt;
    fill(-1);
  }
}

}  // namespace vantrel::tui::toolkit
