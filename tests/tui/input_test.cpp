// Terminal input: keys with modifiers, pastes, split and hostile input, and the reader's waits and
// resizes.

#include "tui/toolkit/input.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>

#include "errors/app_error.hpp"
#include "test_input.hpp"

namespace vantrel::tui::toolkit {
namespace {

using tui::test::character;
using tui::test::function;
using tui::test::key;

using namespace std::literals;

std::vector<Event> decode(std::string_view bytes, bool flush = true) {
  InputDecoder decoder;
  decoder.feed(bytes);
  if (flush) decoder.flush();
  std::vector<Event> events;
  while (auto event = decoder.next()) events.push_back(std::move(*event));
  return events;
}

TEST(InputDecoder, KeysWithModifiers) {
  struct Case {
    std::string_view bytes;
    KeyEvent expected;
  };
  const Case cases[] = {
      {"a", character(U'a')},
      {"A", character(U'A', shift)},
      {"\r", key(KeyCode::Enter)},
      {"\t", key(KeyCode::Tab)},
      {"\x7f", key(KeyCode::Backspace)},
      {"\x03", character(U'c', control)},
      {"\x00"sv, character(U' ', control)},
      {"\x1b", key(KeyCode::Esc)},
      {"\x1b"
       "a",
       character(U'a', alt)},
      {"\x1b\r", key(KeyCode::Enter, alt)},
      {"\x1b"
       "\xc3\xa9",
       character(U'é', alt)},
      {"é", character(U'é')},
      {"\x1b[A", key(KeyCode::Up)},
      {"\x1b[1;5A", key(KeyCode::Up, control)},
      {"\x1b[1;3D", key(KeyCode::Left, alt)},
      {"\x1b[1;2C", key(KeyCode::Right, shift)},
      {"\x1bOB", key(KeyCode::Down)},
      {"\x1b[H", key(KeyCode::Home)},
      {"\x1b[4~", key(KeyCode::End)},
      {"\x1b[3;5~", key(KeyCode::Delete, control)},
      {"\x1b[5~", key(KeyCode::PageUp)},
      {"\x1b[Z", key(KeyCode::BackTab, shift)},
      {"\x1bOP", function(1)},
      {"\x1b[15~", function(5)},
      {"\x1b[24;2~", function(12, shift)},
      {"\x1b[13;2u", key(KeyCode::Enter, shift)},
  };
  for (const Case& c : cases) {
    const std::vector<Event> events = decode(c.bytes);
    ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(std::get<KeyEvent>(events[0]), c.expected) << ::testing::PrintToString(c.bytes);
  }
}

TEST(InputDecoder, SequencesSplitAcrossReadsWaitForTheirRest) {
  InputDecoder decoder;
  decoder.feed("\x1b[1;");
  EXPECT_FALSE(decoder.next());
  EXPECT_TRUE(decoder.flushable());
  decoder.feed("5A\xe4\xb8");
  EXPECT_EQ(std::get<KeyEvent>(*decoder.next()), key(KeyCode::Up, control));
  EXPECT_FALSE(decoder.next());
  decoder.feed("\x96");
  EXPECT_EQ(std::get<KeyEvent>(*decoder.next()), character(U'世'));
}

TEST(InputDecoder, PastesKeepTheirTextWhole) {
  const std::vector<Event> events = decode("x\x1b[200~line 1\r\n\x1b[A\x03 \xff\x1b[201~y");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<KeyEvent>(events[0]), character(U'x'));
  // Keys inside a paste are its text; invalid UTF-8 becomes U+FFFD.
  EXPECT_EQ(std::get<PasteEvent>(events[1]).text, "line 1\r\n\x1b[A\x03 \uFFFD");
  EXPECT_EQ(std::get<KeyEvent>(events[2]), character(U'y'));
}

TEST(InputDecoder, AHugePasteInSmallPiecesWithTheEndMarkerSplit) {
  InputDecoder decoder;
  decoder.feed("\x1b[200~");
  const std::string piece(4096, 'p');
  for (int i = 0; i < 1024; ++i) decoder.feed(piece);  // 4 MiB
  EXPECT_FALSE(decoder.next());
  EXPECT_FALSE(decoder.flushable());  // a paste in progress is never cut into keys
  decoder.flush();
  EXPECT_FALSE(decoder.next());
  decoder.feed("\x1b[20");
  decoder.feed("1~q");
  const PasteEvent paste = std::get<PasteEvent>(*decoder.next());
  EXPECT_EQ(paste.text.size(), 4096u * 1024u);
  EXPECT_EQ(std::get<KeyEvent>(*decoder.next()), character(U'q'));
}

TEST(InputDecoder, HostileAndUnknownInput) {
  // Unknown sequences are dropped, a stray end marker too; invalid bytes are U+FFFD keys.
  const std::vector<Event> events = decode("\x1b[?1;2c\x1b[201~\xff\xc3(\x1b[I");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<KeyEvent>(events[0]), character(U'\uFFFD'));
  EXPECT_EQ(std::get<KeyEvent>(events[1]), character(U'\uFFFD'));
  EXPECT_EQ(std::get<KeyEvent>(events[2]), character(U'('));
  // An ESC [ that never ends: taken as Alt+[ and the rest as keys once flushed.
  const std::vector<Event> cut = decode("\x1b[12");
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(std::get<KeyEvent>(cut[0]), character(U'[', alt));
  EXPECT_EQ(std::get<KeyEvent>(cut[2]), character(U'2'));
}

class Reader : public ::testing::Test {
 protected:
  void SetUp() override {
    winsize size{24, 80, 0, 0};
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  }
  void TearDown() override {
    ::close(master);
    ::close(slave);
  }
  int master = -1;
  int slave = -1;
};

TEST_F(Reader, PollsWithoutWaitingAndWaitsWithATimeLimit) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  InputReader reader(fds[0], slave);
  EXPECT_FALSE(reader.poll(std::chrono::milliseconds(0)));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(reader.poll(std::chrono::milliseconds(60)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(55));
  ASSERT_EQ(::write(fds[1], "\x1b[Bz", 4), 4);
  EXPECT_TRUE(reader.poll(std::chrono::milliseconds(1000)));
  EXPECT_EQ(std::get<KeyEvent>(*reader.read()), key(KeyCode::Down));
  EXPECT_EQ(std::get<KeyEvent>(*reader.read()), character(U'z'));
  // A lone ESC becomes the Escape key once the input stays quiet.
  ASSERT_EQ(::write(fds[1], "\x1b", 1), 1);
  EXPECT_TRUE(reader.poll(std::chrono::milliseconds(1000)));
  EXPECT_EQ(std::get<KeyEvent>(*reader.read()), key(KeyCode::Esc));
  ::close(fds[1]);
  EXPECT_FALSE(reader.read());
  EXPECT_TRUE(reader.ended());
  ::close(fds[0]);
}

TEST_F(Reader, AResizeStormEndsInTheLastSize) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    InputReader reader(fds[0], slave);
    for (int i = 0; i < 500; ++i) {
      winsize size{static_cast<unsigned short>(10 + i % 50), static_cast<unsigned short>(40 + i % 100), 0, 0};
      ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
      ::raise(SIGWINCH);
    }
    winsize last{33, 120, 0, 0};
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &last), 0);
    ::raise(SIGWINCH);
    std::optional<ResizeEvent> seen;
    while (reader.poll(std::chrono::milliseconds(100))) seen = std::get<ResizeEvent>(*reader.read());
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, (ResizeEvent{120, 33}));
    // One reader at a time: a second would lose the first's resizes.
    EXPECT_THROW(InputReader(fds[0], slave), AppError);
  }
  // The handler is gone with the reader: SIGWINCH is back to its previous action (ignored).
  ::raise(SIGWINCH);
  InputReader again(fds[0], slave);
  EXPECT_FALSE(again.poll(std::chrono::milliseconds(20)));
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace vantrel::tui::toolkit
