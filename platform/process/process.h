// Starting an outside program: the program file is the given path and the arguments are
// passed as they are, so no shell ever parses a command line. Nothing is awaited.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kelvo::process {

// Window styles of the platform's process start; 1 is "normal size and position, activated".
constexpr int window_style_normal_focus = 1;

// What one start did, handed to the observer (the editor host shows it; tests check it).
struct StartRecord {
  std::string program;
  std::vector<std::string> arguments;
  int window_style = window_style_normal_focus;  // kept for the host; no meaning on Linux
  long process_id = 0;
};

// Starts program with the arguments and returns at once. The started program is not a
// child of the caller, so it never lingers as a zombie whatever the caller does.
// A program that cannot be started (empty path, no such file, not executable) raises a
// ComError carrying the platform's code for the cause.
StartRecord start_program(const std::string& program, const std::vector<std::string>& arguments,
                          int window_style = window_style_normal_focus);

// Called after every successful start; pass an empty function to remove it.
void set_start_observer(std::function<void(const StartRecord&)> observer);

}  // namespace kelvo::process
