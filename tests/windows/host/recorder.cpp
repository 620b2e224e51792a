// Stands in for the two wizard programs: appends its command line, exactly as it was given, as
// one UTF-8 line to the file named by KELVO_RECORD_FILE, so a test sees what was started.
#include <windows.h>

#include <string>

int wmain() {
  wchar_t file[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"KELVO_RECORD_FILE", file, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  const wchar_t* line = GetCommandLineW();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
  if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), bytes, nullptr, nullptr);
  text += '\n';
  // Appends only, so two instances started at once each add their whole line.
  HANDLE out = CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  const BOOL ok = WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(out);
  return ok && written == text.size() ? 0 : 2;
}
