#pragma once
// Terminal input: the bytes a terminal in raw mode sends, decoded into keys (with Shift, Alt and
// Control), bracketed pastes and resizes.
//
//   toolkit::InputReader input(STDIN_FILENO, STDOUT_FILENO);   // SIGWINCH becomes a resize
//   if (input.poll(std::chrono::milliseconds(10))) {            // 0: only "is one waiting?"
//     toolkit::Event event = input.read();
//     if (auto* key = std::get_if<toolkit::KeyEvent>(&event)) …
//   }
//
// The decoder takes bytes as they come: a sequence split across reads waits for its rest, and an
// ESC with nothing after it (once the input has been quiet for a moment) is the Escape key. Bytes
// that are not valid UTF-8 arrive as U+FFFD characters; unknown escape sequences are dropped.
// Mouse reports (SGR form 1006, and the classic X10 form) arrive as MouseEvent.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantrel::tui::toolkit {

enum class KeyCode : std::uint8_t {
  Char,
  Enter,
  Tab,
  BackTab,
  Backspace,
  Esc,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
  F,  // a function key: KeyEvent::function is 1 to 20
};

using KeyModifiers = std::uint8_t;
inline constexpr KeyModifiers shift = 1;
inline constexpr KeyModifiers alt = 2;
inline constexpr KeyModifiers control = 4;

struct KeyEvent {
  KeyCode code = KeyCode::Char;
  char32_t character = 0;     // KeyCode::Char
  std::uint8_t function = 0;  // KeyCode::F
  KeyModifiers modifiers = 0;
  // The bytes the terminal sent for this key (empty for a key made by the program): what the
  // agent gets when the interface passes the key on, so it reads exactly what was typed.
  std::string raw;
  // The key, whatever bytes carried it.
  friend bool operator==(const KeyEvent& a, const KeyEvent& b) {
    return a.code == b.code && a.character == b.character && a.function == b.function && a.modifiers == b.modifiers;
  }
};

struct PasteEvent {
  std::string text;
  friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};

struct ResizeEvent {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

// A mouse report. Columns and rows count from 0 at the terminal's top left corner.
enum class MouseKind : std::uint8_t { Press, Release, Drag, Move, WheelUp, WheelDown, WheelLeft, WheelRight };
struct MouseEvent {
  MouseKind kind = MouseKind::Press;
  std::uint8_t button = 0;  // 1 left, 2 middle, 3 right (Press, Release, Drag); 0 unknown or none
  std::uint16_t column = 0;
  std::uint16_t row = 0;
  KeyModifiers modifiers = 0;
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

// The terminal gained or lost the user's focus (CSI I / CSI O, while focus reporting is on).
struct FocusEvent {
  bool gained = true;
  friend bool operator==(const FocusEvent&, const FocusEvent&) = default;
};

using Event = std::variant<KeyEvent, PasteEvent, ResizeEvent, MouseEvent, FocusEvent>;

// Bytes in, events out.
class InputDecoder {
 public:
  void feed(std::string_view bytes);
  // Whether bytes wait for the rest of a sequence (a paste in progress included).
  bool pending() const { return !pending_.empty() || in_paste_; }
  // Whether the waiting bytes could end here as keys: an incomplete escape sequence or character,
  // not a paste in progress.
  bool flushable() const { return !pending_.empty() && !in_paste_; }
  // Takes the waiting bytes as keys: a lone ESC is the Escape key, ESC and a character Alt and
  // that character; an unfinished character is U+FFFD.
  void flush();
  std::optional<Event> next();
  bool has_events() const { return !events_.empty(); }

 private:
  // Decodes one event from the front of pending_; false when more bytes are needed.
  bool decode_one(bool at_end);
  // decode_one, and a key decoded keeps the bytes it came from.
  bool decode_keeping_bytes(bool at_end);
  bool decode_escape(bool at_end);
  bool decode_csi(std::string_view sequence, std::size_t& used, bool at_end);
  void decode_sgr_mouse(std::string_view parameters, bool release);
  // An xterm button code (low bits the button, 4 Shift, 8 Alt, 16 Control, 32 motion, 64 wheel).
  void push_mouse(unsigned code, std::uint16_t column, std::uint16_t row, bool release);
  void push_key(KeyEvent key) { events_.emplace_back(key); }

  std::string pending_;
  std::string paste_;
  bool in_paste_ = false;
  std::deque<Event> events_;
};

// Reads and decodes the input of a terminal; a SIGWINCH handler (installed while the reader
// exists, one reader at a time) turns size changes into ResizeEvent with the size of `size_fd`.
class InputReader {
 public:
  InputReader(int input_fd, int size_fd);
  ~InputReader();
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  // Whether an event is waiting, waiting at most `timeout` for one (0: do not wait).
  bool poll(std::chrono::milliseconds timeout);
  // Waits until an event is waiting (true), `wake_fd` is readable or the time ran out (false). The
  // wait sleeps in the kernel: a wait of 4.9 ms is not cut to 4 ms and then spun. `wake_fd` < 0:
  // none. Nothing is read from `wake_fd`.
  bool wait(std::chrono::nanoseconds timeout, int wake_fd);
  // The next event, waiting for it as long as it takes; none once the input has ended and
  // nothing is left.
  std::optional<Event> read();
  // Whether the input has ended (end of file or a read error).
  bool ended() const { return ended_; }

 private:
  // One round of waiting; false when the time ran out with nothing (or `wake_fd` woke it).
  bool fill(int timeout_ms, int wake_fd = -1);

  int input_fd_;
  int size_fd_;
  int wake_read_ = -1;
  InputDecoder decoder_;
  std::deque<Event> decoder_events_;  // events taken from the decoder or made here (resizes)
  bool ended_ = false;
};

}  // namespace vantrel::tui::toolkit
