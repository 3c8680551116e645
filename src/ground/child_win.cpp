#include <windows.h>

#include "ground/child.h"
#include "ground/handle_win.h"
#include "text/utf.h"

namespace qm {
namespace {

std::u16string currentChildEnvironment() {
  const uniqueEnvStrings block(GetEnvironmentStringsW());
  if (!block) return childEnvironment({});
  const wchar_t* end = block.get();
  while (*end) end += wcslen(end) + 1;
  return childEnvironment(
      std::u16string_view(reinterpret_cast<const char16_t*>(block.get()), std::size_t(end - block.get())));
}

// The process, or nothing when the program could not be started.
uniqueHandle startProcess(const std::string& exe, const std::string& commandLine, bool hidden) {
  const std::wstring file = toWide(exe);
  std::wstring line = toWide(commandLine);  // CreateProcessW may write into it
  if (file.empty() || line.empty()) return {};
  std::u16string env = currentChildEnvironment();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (hidden) {
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, env.data(),
                      nullptr, &si, &pi))
    return {};
  CloseHandle(pi.hThread);
  return uniqueHandle(pi.hProcess);
}

}  // namespace

bool startChild(const std::string& exe, const std::string& commandLine, bool hidden) {
  return bool(startProcess(exe, commandLine, hidden));
}

std::optional<std::uint32_t> runChild(const std::string& exe, const std::string& commandLine) {
  const uniqueHandle process = startProcess(exe, commandLine, false);
  if (!process) return std::nullopt;
  WaitForSingleObject(process.get(), INFINITE);
  DWORD status = 1;
  if (!GetExitCodeProcess(process.get(), &status)) status = 1;
  return status;
}

}  // namespace qm
