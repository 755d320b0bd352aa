/*
 * Switches a terminal into raw mode and back, and carries the writes and size queries for drawing
 * on it. One slot of saved settings, guarded by a mutex, serves the whole process: it is filled
 * when raw mode starts and emptied when the settings are restored, so its presence tells whether
 * raw mode is on.
 */
#include "tui/toolkit/terminal_modes.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>

#include "errors/app_error.hpp"
#include "text/utf8.hpp"

namespace vantrel::tui::toolkit {

namespace {

struct SavedMode {
  int fd = -1;
  termios settings{};
};

std::mutex& mode_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<SavedMode>& saved_mode() {
  static std::optional<SavedMode> saved;
  return saved;
}

AppError system_failure(int error) {
  return AppError::terminal(std::system_category().message(error));
}

}  // namespace

std::string set_title(std::string_view title) {
  std::string out = "\x1b]0;";
  for (std::size_t at = 0; at < title.size();) {
    const text::DecodedCharacter character = text::decode_utf8_at(title, at);
    at += character.length;
    const char32_t c = character.code_point;
    // Tested on the decoded character, since a C1 control such as U+009B takes two bytes in UTF-8
    // and a test of single bytes would also hit parts of ordinary characters.
    if (c < 0x20 || (c >= 0x7f && c < 0xa0)) continue;  // C0 and C1 controls (BEL, ESC, ST…)
    text::append_utf8(out, c);
  }
  out.push_back('\x07');
  return out;
}

void enable_raw_mode(int fd) {
  std::lock_guard lock(mode_mutex());
  if (saved_mode()) return;
  termios original{};
  if (tcgetattr(fd, &original) != 0) throw system_failure(errno);
  termios raw = original;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) throw system_failure(errno);
  // Stored only after the switch succeeded, so a failed call leaves raw mode reported as off.
  saved_mode() = SavedMode{fd, original};
}

void disable_raw_mode() {
  std::lock_guard lock(mode_mutex());
  if (!saved_mode()) return;
  const SavedMode saved = *saved_mode();
  if (tcsetattr(saved.fd, TCSANOW, &saved.settings) != 0) throw system_failure(errno);
  // Cleared last: if restoring throws, the settings stay saved and a later call can try again.
  saved_mode().reset();
}

bool raw_mode_enabled() {
  std::lock_guard lock(mode_mutex());
  return saved_mode().has_value();
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd waiting{fd, POLLOUT, 0};
      if (::poll(&waiting, 1, 1000) < 0 && errno != EINTR) throw system_failure(errno);
      continue;
    }
    // A write that returns 0 sets no errno, so EIO is reported for it; looping on instead might
    // never end.
    throw system_failure(written < 0 ? errno : EIO);
  }
}

TerminalSize terminal_size(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) throw system_failure(errno);
  return TerminalSize{size.ws_col, size.ws_row};
}

}  // namespace vantrel::tui::toolkit
