/*
 * Starts other programs in one of three ways: let go at once, held suspended until resumed, or
 * waited for until they end. Each way goes through startProcess, which builds the child's
 * environment from this process's own and returns both handles as owners. Closing those handles
 * does not end the program, so the held form has to terminate a child it never resumed.
 */
#include <windows.h>

#include "ground/child.h"
#include "ground/handle_win.h"
#include "text/utf.h"

namespace qm {
namespace {

std::u16string currentChildEnvironment() {
  const uniqueEnvStrings block(GetEnvironmentStringsW());
  if (!block) return childEnvironment({});
  // The block is a run of null-terminated strings closed by an empty one. For "A=1\0B=2\0\0" end
  // moves to 4, then 8, and the view takes 8 characters, leaving out the closing null.
  const wchar_t* end = block.get();
  while (*end) end += wcslen(end) + 1;
  return childEnvironment(
      std::u16string_view(reinterpret_cast<const char16_t*>(block.get()), std::size_t(end - block.get())));
}

struct started {
  uniqueHandle process, thread;
};

// The process and its first thread; empty when the program could not be started.
started startProcess(const std::string& exe, const std::string& commandLine, bool hidden, DWORD flags = 0) {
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
  // The environment is UTF-16, which the system assumes only with CREATE_UNICODE_ENVIRONMENT;
  // FALSE keeps this process's inheritable handles out of the child.
  if (!CreateProcessW(file.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT | flags,
                      env.data(), nullptr, &si, &pi))
    return {};
  return {uniqueHandle(pi.hProcess), uniqueHandle(pi.hThread)};
}

class windowsHeldChild final : public heldChild {
public:
  explicit windowsHeldChild(started child) : child_(std::move(child)) {}
  ~windowsHeldChild() override {
    if (child_.process) TerminateProcess(child_.process.get(), 1);
  }
  bool resume() override {
    if (!child_.process) return false;
    const bool resumed = ResumeThread(child_.thread.get()) != DWORD(-1);
    if (!resumed) TerminateProcess(child_.process.get(), 1);
    // Dropping the handles keeps the destructor from ending the program just resumed, and makes a
    // second resume return false.
    child_ = {};
    return resumed;
  }

private:
  started child_;
};

}  // namespace

bool startChild(const std::string& exe, const std::string& commandLine, bool hidden) {
  return bool(startProcess(exe, commandLine, hidden).process);
}

std::unique_ptr<heldChild> startHeldChild(const std::string& exe, const std::string& commandLine) {
  started child = startProcess(exe, commandLine, false, CREATE_SUSPENDED);
  if (!child.process) return nullptr;
  return std::make_unique<windowsHeldChild>(std::move(child));
}

std::optional<std::uint32_t> runChild(const std::string& exe, const std::string& commandLine) {
  const uniqueHandle process = startProcess(exe, commandLine, false).process;
  if (!process) return std::nullopt;
  WaitForSingleObject(process.get(), INFINITE);
  DWORD status = 1;
  if (!GetExitCodeProcess(process.get(), &status)) status = 1;
  return status;
}

}  // namespace qm
