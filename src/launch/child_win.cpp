#include <windows.h>

#include "launch/child.h"
#include "text/utf.h"

namespace qm {
namespace {

std::u16string currentChildEnvironment() {
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return childEnvironment({});
  const wchar_t* end = block;
  while (*end) end += wcslen(end) + 1;
  std::u16string env = childEnvironment(std::u16string_view(reinterpret_cast<const char16_t*>(block), end - block));
  FreeEnvironmentStringsW(block);
  return env;
}

// The process handle, or null when the program could not be started.
HANDLE start(const std::string& exe, const std::string& commandLine, bool hidden) {
  u16 file(exe), cmd(commandLine);
  if (!file.get() || !cmd.get()) return nullptr;
  std::wstring line(static_cast<const wchar_t*>(cmd));  // CreateProcessW may write into it
  std::u16string env = currentChildEnvironment();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (hidden) {
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(file, line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr,
                      &si, &pi))
    return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

}  // namespace

bool startChild(const std::string& exe, const std::string& commandLine, bool hidden) {
  HANDLE process = start(exe, commandLine, hidden);
  if (process) CloseHandle(process);
  return process != nullptr;
}

std::optional<std::uint32_t> runChild(const std::string& exe, const std::string& commandLine) {
  HANDLE process = start(exe, commandLine, false);
  if (!process) return std::nullopt;
  WaitForSingleObject(process, INFINITE);
  DWORD status = 1;
  if (!GetExitCodeProcess(process, &status)) status = 1;
  CloseHandle(process);
  return status;
}

}  // namespace qm
