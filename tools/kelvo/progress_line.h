// A progress line on a terminal for the long commands (migrate, backup): rewritten in place a
// few times a second, and shown only once the work has taken more than a moment.
#pragma once

#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>

namespace kelvo::tools {

inline bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

// "1,234,567".
inline std::string grouped(long long n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressLine(std::ostream& out, Clock::time_point start = Clock::now()) : out_(out), start_(start) {}

  // One step's text; `finished` ends the line (when it was shown at all).
  void update(const std::string& text, bool finished, Clock::time_point now = Clock::now()) {
    if (finished ? !shown_ : (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(250)))
      return;
    std::string line = text;
    if (line.size() < width_) line.append(width_ - line.size(), ' ');
    out_ << '\r' << line << (finished ? "\n" : "") << std::flush;
    width_ = finished ? 0 : text.size();
    shown_ = !finished;
    last_ = now;
  }

  // Ends a line left half-drawn (by work that stopped), so what follows starts on a line of its own.
  void end() {
    if (!shown_) return;
    out_ << '\n' << std::flush;
    shown_ = false;
    width_ = 0;
  }

 private:
  std::ostream& out_;
  Clock::time_point start_, last_{};
  std::size_t width_ = 0;
  bool shown_ = false;
};

}  // namespace kelvo::tools
