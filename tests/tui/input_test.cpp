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
      // Control with \ ] ^ _ and H (which Control+Backspace also sends); Alt+Backspace.
      {"\x1c", character(U'\\', control)},
      {"\x1d", character(U']', control)},
      {"\x1e", character(U'^', control)},
      {"\x1f", character(U'_', control)},
      {"\x08", key(KeyCode::Backspace, control)},
      {"\x1b\x7f", key(KeyCode::Backspace, alt)},
      {"\x1b\x1f", character(U'_', control | alt)},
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
  const std::vector<Event> events = decode("\x1b[?1;2c\x1b[201~\xff\xc3(\x1b[0n\x1b[2I");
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

TEST(InputDecoder, FocusReports) {
  const std::vector<Event> events = decode("\x1b[Ia\x1b[O");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<FocusEvent>(events[0]), FocusEvent{true});
  EXPECT_EQ(std::get<KeyEvent>(events[1]), character(U'a'));
  EXPECT_EQ(std::get<FocusEvent>(events[2]), FocusEvent{false});
  // SS3 O is no focus report: ESC O P is F1.
  const std::vector<Event> f1 = decode("\x1bOP");
  ASSERT_EQ(f1.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<KeyEvent>(f1[0]));
}

TEST(InputDecoder, EveryKeyKeepsTheBytesItCameWith) {
  // What xterm and tmux send for a few keys, one after the other: each key holds its own bytes,
  // so passing them on gives the agent exactly the input.
  const std::string_view sequences[] = {"a",      "\x1b[1~",   "\x1b[4~",    "\x1bOH",   "\x1b[1;5D", "\x1b\x7f",
                                        "\x1c",   "\x1f",      "\x1b[15;2~", "\xc3\xa9", "\x1bx",     "\x1b[Z",
                                        "\x1bOP", "\x1b[3;5~", "\r",         "\x08",     "\x1b\x1b"};
  std::string input;
  for (const std::string_view s : sequences) input += s;
  const std::vector<Event> events = decode(input);
  std::string joined;
  for (const Event& event : events) joined += std::get<KeyEvent>(event).raw;
  EXPECT_EQ(joined, input);
  ASSERT_EQ(events.size(), std::size(sequences) + 1);  // ESC ESC: two Escape keys
  for (std::size_t i = 0; i + 1 < std::size(sequences); ++i) {
    EXPECT_EQ(std::get<KeyEvent>(events[i]).raw, sequences[i]) << i;
  }
}

TEST(InputDecoder, MouseReports) {
  const struct {
    std::string_view bytes;
    MouseEvent expected;
  } cases[] = {
      {"\x1b[<0;10;5M", {MouseKind::Press, 1, 9, 4, 0}},
      {"\x1b[<2;1;1m", {MouseKind::Release, 3, 0, 0, 0}},
      {"\x1b[<32;300;200M", {MouseKind::Drag, 1, 299, 199, 0}},
      {"\x1b[<35;3;4M", {MouseKind::Move, 0, 2, 3, 0}},
      {"\x1b[<64;7;8M", {MouseKind::WheelUp, 0, 6, 7, 0}},
      {"\x1b[<65;7;8M", {MouseKind::WheelDown, 0, 6, 7, 0}},
      {"\x1b[<66;7;8M", {MouseKind::WheelLeft, 0, 6, 7, 0}},
      {"\x1b[<84;7;8M", {MouseKind::WheelUp, 0, 6, 7, static_cast<KeyModifiers>(shift | control)}},
      {"\x1b[<8;2;2M", {MouseKind::Press, 1, 1, 1, alt}},
      {"\x1b[<0;0;0M", {MouseKind::Press, 1, 0, 0, 0}},  // below 1: clamped
      // The classic form: 32 + code, 33 + column, 33 + row.
      {"\x1b[M !!", {MouseKind::Press, 1, 0, 0, 0}},
      {"\x1b[M#*+", {MouseKind::Release, 0, 9, 10, 0}},
      {"\x1b[M`!!", {MouseKind::WheelUp, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const std::vector<Event> events = decode(c.bytes);
    ASSERT_EQ(events.size(), 1u) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(std::get<MouseEvent>(events[0]), c.expected) << ::testing::PrintToString(c.bytes);
  }
  // Split across reads, a report waits for its rest; the classic form for its three bytes.
  InputDecoder decoder;
  decoder.feed("\x1b[<64;1");
  decoder.feed("0;5");
  EXPECT_FALSE(decoder.next());
  decoder.feed("Mq\x1b[M ");
  EXPECT_EQ(std::get<MouseEvent>(*decoder.next()), (MouseEvent{MouseKind::WheelUp, 0, 9, 4, 0}));
  EXPECT_EQ(std::get<KeyEvent>(*decoder.next()), character(U'q'));
  EXPECT_FALSE(decoder.next());
  decoder.feed("!!");
  EXPECT_EQ(std::get<MouseEvent>(*decoder.next()), (MouseEvent{MouseKind::Press, 1, 0, 0, 0}));
  // Malformed reports are dropped whole: none of their bytes turn into keys.
  for (const std::string_view bad : {"\x1b[<1;2M", "\x1b[<1;2;3;4M", "\x1b[<-1;2;3M", "\x1b[<192;2;3M"}) {
    EXPECT_TRUE(decode(bad).empty()) << ::testing::PrintToString(bad);
  }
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

TEST_F(Reader, AWaitEndsWhenTheWakeDescriptorIsReadable) {
  int input[2];
  int wake[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe(wake), 0);
  InputReader reader(input[0], slave);
  ASSERT_EQ(::write(wake[1], "x", 1), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(reader.wait(std::chrono::seconds(5), wake[0]));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  // With input waiting as well, the input is what it reports.
  ASSERT_EQ(::write(input[1], "k", 1), 1);
  EXPECT_TRUE(reader.wait(std::chrono::seconds(5), wake[0]));
  EXPECT_EQ(std::get<KeyEvent>(*reader.read()), character(U'k'));
  for (const int fd : {input[0], input[1], wake[0], wake[1]}) ::close(fd);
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
