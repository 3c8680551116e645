#pragma once
// Making sure the WebView2 runtime is on the machine before the window exists: ask, download
// Microsoft's bootstrapper, check its signature, run it, test again. The steps run over an
// interface of system operations so that each branch can be tried with fakes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "launch/signed_download.h"

namespace qm {

inline constexpr std::string_view installerName = "MicrosoftEdgeWebview2Setup.exe";
inline constexpr std::string_view bootstrapperLink = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
inline constexpr std::uint64_t minInstallerSize = 102400;  // smaller counts as a failed download
inline constexpr std::uint64_t maxBootstrapperSize = 64 * 1024 * 1024;
inline constexpr std::string_view installerArg = "/install";
inline constexpr std::string_view expectedSigner = "Microsoft Corporation";
inline constexpr unsigned consentBoxFlags = 0x34;  // MB_YESNO | MB_ICONWARNING
inline constexpr unsigned failureBoxFlags = 0x14;  // MB_YESNO | MB_ICONERROR
inline constexpr int buttonYes = 6;                // IDYES

// The system operations the provisioning steps need. Paths are UTF-8.
class provisionOps : public downloadOps {
public:
  // The WebView2 loader reports an installed runtime with a non-empty version.
  virtual bool runtimePresent() = 0;
  virtual int messageBox(std::string_view text, std::string_view caption, unsigned flags) = 0;
  // A new folder of the program's own in the user's temporary folder, with a name nobody can
  // predict, kept from being renamed or deleted by others; empty when none could be made.
  virtual std::string makeFolder() = 0;
  // Lets go of the folder and deletes it with everything in it.
  virtual void removeFolder(const std::string& path) = 0;
  // Starts path with the given command line and waits for it without limit: its exit status,
  // or nothing when it could not be started.
  virtual std::optional<std::uint32_t> runAndWait(const std::string& path, const std::string& commandLine) = 0;
  virtual void openExternal(std::string_view address) = 0;
};

// A folder joined with the installer's file name.
std::string installerPath(std::string_view folder);

// Downloads address into a new folder of its own, and runs the file there only when it is large
// enough and signed by Microsoft, holding it from before the checks until it has ended. The
// folder is removed in every case. True when the installer ran and ended with status 0.
[[nodiscard]] bool downloadAndRun(provisionOps& ops, std::string_view address);
// Download, verify, install, test again: true when the runtime is present afterwards.
[[nodiscard]] bool installWebView2(provisionOps& ops);
// The whole dialogue: true when the runtime is present (perhaps after installing it); false when
// the program must quit, every message already shown.
[[nodiscard]] bool ensureWebView2(provisionOps& ops);

// The operations of the running system (Windows only).
provisionOps& systemProvisionOps();
[[nodiscard]] bool webview2Installed();
[[nodiscard]] bool ensureWebView2();

}  // namespace qm
