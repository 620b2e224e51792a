// A program started with its standard input and output connected to this process, spoken to
// one line at a time (the form `kelvo dispatch` serves).
#pragma once

#include <string>
#include <vector>

namespace kelvo::test {

class ChildProcess {
 public:
  // Starts program with the arguments; its standard error stays this process's.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
  ~ChildProcess();  // closes its input and waits for it
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void write_line(const std::string& line);
  // The next line of its output, without the newline; throws when the output ended.
  std::string read_line();
  // Closes its input and waits; the exit status (-1 when it did not exit normally).
  int finish();

 private:
  long pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
};

}  // namespace kelvo::test
