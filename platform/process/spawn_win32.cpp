// Program start on Windows: CreateProcessW with the path as the program file, so no shell and
// no search of the command line's first word decides which program runs; the command line is
// the quoted-as-needed path and the arguments. Nothing is awaited and no handle is kept.
#include <windows.h>

#include <string>

#include "platform/automation/hresult.h"
#include "platform/process/command_line.h"
#include "platform/process/spawn.h"
#include "platform/system/utf16.h"

namespace kelvo::process {

namespace {

using automation::ComError;

std::wstring wide(const std::string& text) {
  const std::u16string w = system::utf16_from_utf8(text);
  return std::wstring(w.begin(), w.end());
}

[[noreturn]] void raise(const std::string& program, DWORD error) {
  throw ComError(HRESULT_FROM_WIN32(error), "cannot start '" + program + "' (error " +
                                                std::to_string(error) + ")");
}

}  // namespace

long spawn_detached(const std::string& program, const std::vector<std::string>& arguments,
                    int window_style) {
  if (program.empty()) raise(program, ERROR_FILE_NOT_FOUND);
  const auto line = windows_command_line(program, arguments);
  if (!line) raise(program, ERROR_INVALID_NAME);
  std::wstring application = wide(program);
  std::wstring command_line = wide(*line);  // CreateProcessW may write into it
  if (command_line.size() >= max_command_line_units) raise(program, ERROR_FILENAME_EXCED_RANGE);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(window_style);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &started))
    raise(program, GetLastError());
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return static_cast<long>(started.dwProcessId);
}

}  // namespace kelvo::process
