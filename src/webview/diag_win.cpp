#include "webview/diag_win.h"

#include <string>

#include "ground/diag.h"

namespace qm {
namespace {

std::string failureReports;

// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/webview2-idl#corewebview2_process_failed_kind
const char* kindName(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  static constexpr const char* names[] = {"browserExited",       "renderExited",       "renderUnresponsive",
                                          "frameRenderExited",   "utilityExited",      "sandboxHelperExited",
                                          "gpuExited",           "ppapiPluginExited",  "ppapiBrokerExited",
                                          "unknownExited"};
  return unsigned(kind) < std::size(names) ? names[kind] : "other";
}

const char* reasonName(COREWEBVIEW2_PROCESS_FAILED_REASON reason) {
  static constexpr const char* names[] = {"unexpected", "unresponsive", "terminated", "crashed",
                                          "launchFailed", "outOfMemory", "profileDeleted"};
  return unsigned(reason) < std::size(names) ? names[reason] : "other";
}

}  // namespace

void logEnvironment(ICoreWebView2Environment* env) noexcept {
  try {
    coTaskText version, reports;
    if (env) QM_NOTE_HR(env->get_BrowserVersionString(version.put()));
    if (auto env11 = queryAs<ICoreWebView2Environment11>(env))
      QM_NOTE_HR(env11->get_FailureReportFolderPath(reports.put()));
    if (reports) failureReports = reports.utf8();
    logEvent("runtime", {{"version", version ? version.utf8() : "unknown"},
                         {"failureReports", reports ? reports.utf8() : "unknown"}});
  } catch (...) {
    catchNote("logEnvironment");
  }
}

std::string runtimeFailureReports() { return failureReports; }

void logProcessFailed(ICoreWebView2ProcessFailedEventArgs* args) noexcept {
  try {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (!args || FAILED(args->get_ProcessFailedKind(&kind))) return;
    auto more = queryAs<ICoreWebView2ProcessFailedEventArgs2>(args);
    COREWEBVIEW2_PROCESS_FAILED_REASON reason{};
    int exitCode = 0;
    coTaskText description;
    if (more && SUCCEEDED(more->get_Reason(&reason)) && SUCCEEDED(more->get_ExitCode(&exitCode))) {
      more->get_ProcessDescription(description.put());
      logEvent("processFailed", {{"kind", kindName(kind)},
                                 {"reason", reasonName(reason)},
                                 {"exitCode", std::to_string(exitCode)},
                                 {"process", description.utf8()}});
    } else {
      logEvent("processFailed", {{"kind", kindName(kind)}});
    }
  } catch (...) {
    catchNote("logProcessFailed");
  }
}

}  // namespace qm
