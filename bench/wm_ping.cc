// bt-wm-ping: measures how long a window leaves a window manager waiting.
// Sends _NET_WM_PING to the window at a steady rate, as a window manager does
// to find a hung program, and times the replies, which the program sends from
// its event loop. Each line read from stdin closes a period and prints
//
//   longest_ms MS pings N
//
// the longest wait for a reply among the pings of the period (a ping still
// unanswered counts with its age so far) and how many were sent. The first
// line starts the first period. Ends at the end of stdin.
//
//   bt-wm-ping WINDOW_ID [PERIOD_MS]      (DISPLAY names the X server)
#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

struct Ping {
  std::uint32_t sequence;
  Clock::time_point sent;
};

class Pinger {
 public:
  Pinger(xcb_connection_t* connection, xcb_window_t window, xcb_window_t root)
      : connection_(connection),
        window_(window),
        root_(root),
        wm_protocols_(intern(connection, "WM_PROTOCOLS")),
        net_wm_ping_(intern(connection, "_NET_WM_PING")) {
    // The replies go to the root window for the clients that select its
    // substructure redirection (the window manager, which only one client
    // may be) or, as Qt sends them, its structure notification: the mask
    // this client takes.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
  }

  void send() {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window_;
    message.type = wm_protocols_;
    message.data.data32[0] = net_wm_ping_;
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = window_;
    // A field the protocol leaves free and the reply carries back unchanged.
    message.data.data32[3] = ++sequence_;
    xcb_send_event(connection_, 0, window_, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
    waiting_.push_back({sequence_, Clock::now()});
    ++sent_in_period_;
  }

  // Handles what the X server has sent. False when the connection is gone.
  bool read_replies() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      const Clock::time_point now = Clock::now();
      if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
        const auto* reply = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (reply->window == root_ && reply->data.data32[0] == net_wm_ping_) {
          answered(reply->data.data32[3], now);
        }
      }
      std::free(event);
    }
    return xcb_connection_has_error(connection_) == 0;
  }

  // Prints the period that ends now and starts the next one.
  void close_period(bool print) {
    const Clock::time_point now = Clock::now();
    for (const Ping& ping : waiting_) longest_ = std::max(longest_, now - ping.sent);
    if (print) {
      std::printf("longest_ms %.3f pings %d\n",
                  std::chrono::duration<double, std::milli>(longest_).count(), sent_in_period_);
      std::fflush(stdout);
    }
    // Pings still waiting belong to the new period too: their wait goes on.
    longest_ = {};
    sent_in_period_ = 0;
  }

 private:
  void answered(std::uint32_t sequence, Clock::time_point now) {
    while (!waiting_.empty() && waiting_.front().sequence <= sequence) {
      longest_ = std::max(longest_, now - waiting_.front().sent);
      waiting_.pop_front();
    }
  }

  xcb_connection_t* connection_;
  xcb_window_t window_;
  xcb_window_t root_;
  xcb_atom_t wm_protocols_;
  xcb_atom_t net_wm_ping_;
  std::uint32_t sequence_ = 0;
  std::deque<Ping> waiting_;
  Clock::duration longest_{};
  int sent_in_period_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s WINDOW_ID [PERIOD_MS]\n", argv[0]);
    return 2;
  }
  const auto window = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
  const double period_ms = argc == 3 ? std::strtod(argv[2], nullptr) : 2.0;
  if (window == 0 || !(period_ms > 0)) {
    std::fprintf(stderr, "%s: a window id and a period above 0 ms\n", argv[0]);
    return 2;
  }

  int screen_number = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(connection) != 0) {
    std::fprintf(stderr, "%s: cannot connect to the X server\n", argv[0]);
    xcb_disconnect(connection);
    return 1;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
  Pinger pinger(connection, window, screens.data->root);

  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(period_ms));
  Clock::time_point next_ping = Clock::now();
  bool started = false;
  for (;;) {
    Clock::time_point now = Clock::now();
    if (now >= next_ping) {
      pinger.send();
      // Steady: a late round does not shift the ones after it.
      next_ping += period;
      if (next_ping < now) next_ping = now + period;
    }
    const auto wait =
        std::max(std::chrono::nanoseconds(0),
                 std::chrono::duration_cast<std::chrono::nanoseconds>(next_ping - now));
    const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                           static_cast<long>(wait.count() % 1000000000)};
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {xcb_get_file_descriptor(connection), POLLIN, 0}};
    if (ppoll(fds, 2, &timeout, nullptr) < 0) break;
    if (!pinger.read_replies()) {
      std::fprintf(stderr, "%s: the X connection was lost\n", argv[0]);
      break;
    }
    if (fds[0].revents != 0) {
      char buffer[256];
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] != '\n') continue;
        pinger.close_period(started);
        started = true;
      }
    }
  }
  xcb_disconnect(connection);
  return 0;
}
