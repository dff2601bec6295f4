#include "posix/tty_device.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <thread>

#include "tests/support/pty_pair.h"

namespace bt {
namespace {

TEST(TtyLine, TheSettingsGiveTheSpeedTheFrameAndTheFlowControl) {
  const tcflag_t frame_bits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  const struct {
    LineSettings line;
    int handshaking;
    speed_t speed;
    tcflag_t frame;  // the bits above
    bool xon_xoff;
  } cases[] = {
      {{115200, Parity::kNone, 8, StopBits::kOne}, 0, B115200, CS8, false},
      {{9600, Parity::kEven, 7, StopBits::kTwo}, 1, B9600, CS7 | PARENB | CSTOPB, true},
      {{19200, Parity::kOdd, 8, StopBits::kOne}, 2, B19200, CS8 | PARENB | PARODD | CRTSCTS, false},
      {{38400, Parity::kMark, 7, StopBits::kOne},
       3,
       B38400,
       CS7 | PARENB | PARODD | CMSPAR | CRTSCTS,
       true},
      {{57600, Parity::kSpace, 6, StopBits::kOne}, 0, B57600, CS6 | PARENB | CMSPAR, false},
      {{300, Parity::kNone, 5, StopBits::kTwo}, 0, B300, CS5 | CSTOPB, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.baud);
    // What a terminal may hold before: a cooked line with every flag the
    // settings could leave behind.
    termios t{};
    t.c_cflag = CS8 | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL;
    t.c_iflag = IXON | IXOFF | IXANY | ICRNL | ISTRIP;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    ASSERT_TRUE(set_line(t, c.line, c.handshaking));
    EXPECT_EQ(::cfgetispeed(&t), c.speed);
    EXPECT_EQ(::cfgetospeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & frame_bits, c.frame);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.xon_xoff);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xon_xoff);
    // Raw: every byte as it came.
    EXPECT_EQ(t.c_iflag & (IXANY | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // A read without data does not end the file (see read_into()).
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }
}

TEST(TtyLine, ASpeedWithoutANameIsRefusedAndChangesNothing) {
  termios t{};
  t.c_lflag = ICANON;
  EXPECT_FALSE(set_line(t, {12345, Parity::kNone, 8, StopBits::kOne}, 0));
  EXPECT_EQ(t.c_lflag, tcflag_t(ICANON));
}

// A sender faster than the reader never lets the driver run dry: the reading
// ends where the caller says, after the read that brought the bytes, and the
// rest waits for the next call, none of it lost or reordered.
TEST(TtyDeviceRead, AReadingEndsWhereTheCallerSaysAndTheRestWaits) {
  Result<std::unique_ptr<test::PtyPair>> pty = test::PtyPair::create();
  ASSERT_TRUE(pty.is_ok()) << pty.status().message();
  CommOr<TtyDevice> opened = TtyDevice::open(pty.value()->slave_path());
  ASSERT_TRUE(opened.ok()) << opened.description;
  TtyDevice& tty = *opened.value;
  ASSERT_TRUE(tty.configure({115200, Parity::kNone, 8, StopBits::kOne}, 0).ok());

  // More than a pseudo-terminal holds at once, so the writer waits on the
  // reader throughout.
  const std::string sent = test::binary_pattern(std::size_t{1} << 20, 7);
  std::jthread writer([&](std::stop_token stop) { (void)pty.value()->write_all(sent, stop); });
  auto wait_readable = [&] {
    pollfd p{tty.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10'000), 1) << "nothing came in 10 s";
  };

  std::string got;
  int asked = 0;
  wait_readable();
  const TtyRead first = tty.read_into(got, sent.size(), [&] {
    ++asked;
    return false;
  });
  EXPECT_EQ(asked, 1);
  EXPECT_GT(first.bytes, 0u);
  EXPECT_FALSE(first.lost());
  // One read's worth: far from what was sent.
  EXPECT_LE(first.bytes, std::size_t{64} << 10);

  // Asked after every read, a reading that goes on takes the rest.
  while (got.size() < sent.size()) {
    wait_readable();
    if (HasFatalFailure()) return;
    const TtyRead more = tty.read_into(got, sent.size(), [&] { return ++asked > 0; });
    ASSERT_FALSE(more.lost()) << more.error;
  }
  EXPECT_GT(asked, 1);
  EXPECT_TRUE(got == sent) << "the bytes came changed or out of order";
}

}  // namespace
}  // namespace bt
