/*
 * Reads the Windows version and records the start and exit of a run in the log. The constructor
 * opens the log, arms the crash dumps and then writes the start event. exit writes the closing
 * event and returns the status it was given, so a caller can return it in the same statement.
 */
#include "app/diagnostics_win.h"

#include "ground/identity.h"
#include "ground/fs.h"
#include "ground/system_win.h"
#include "i18n/messages.h"
#include "text/utf.h"

namespace qm {

windowsVersion currentWindowsVersion() {
  using getVersion = LONG WINAPI(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  auto* get = systemFunction<getVersion>(L"ntdll.dll", "RtlGetVersion");
  // RtlGetVersion returns 0 on success and needs the size field set beforehand; otherwise both
  // parts read "unknown".
  if (!get || get(&info) != 0) return {"unknown", "unknown"};
  return {std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion),
          std::to_string(info.dwBuildNumber)};
}

diagnostics::diagnostics(const std::string& dataFolder, const std::vector<std::string>& args,
                         const std::string& browserArgs, profileFolders profile)
    : started_(GetTickCount64()) {
  // Asked before the log's own folder makes it exist.
  const bool dataIsNew = !folderOrLinkAt(toWide(dataFolder));
  const std::string logs = logsFolder(dataFolder);
  log_ = std::make_unique<logFile>(logs, std::move(profile));
  installCrashDumps(logs);
  std::string switches;
  // Skips args[0], the program itself: {"a.exe", "--x", "--y"} gives "--x --y", and no switches
  // give an empty text.
  for (std::size_t i = 1; i < args.size(); ++i) switches += (i > 1 ? " " : "") + args[i];
  const windowsVersion windows = currentWindowsVersion();
  logEvent("start", {{"version", appVersion},
                     {"edition", appEdition},
                     {"windows", windows.version},
                     {"build", windows.build},
                     {"lang", uiLang()},
                     {"switches", switches},
                     {"data", dataIsNew ? "new" : "existing"},
                     {"browserArgs", browserArgs}});
}

int diagnostics::exit(int status) const {
  logEvent("exit", {{"status", std::to_string(status)}});
  return status;
}

}  // namespace qm
