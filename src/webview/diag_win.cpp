/*
 * Turns what the WebView2 runtime says about itself and its failed processes into log events. One
 * entry point records the version and the crash report folder of an environment, and keeps the
 * folder in a file-level string for a later getter. The other logs a failure in as much detail as
 * the runtime's interfaces give: the kind alone, then reason, exit code and process, then the
 * crash report. The helpers above them turn enum values, numbers and times into text.
 */
#include "webview/diag_win.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "ground/diag.h"
#include "ground/logline.h"
#include "ground/runtime_crashes.h"

namespace qm {
namespace {

std::string failureReports;

// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/webview2-idl#corewebview2_process_failed_kind
const char* kindName(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  // Indexed by the enum's value, so the order must stay that of the runtime's enum.
  static constexpr const char* names[] = {"browserExited",       "renderExited",       "renderUnresponsive",
                                          "frameRenderExited",   "utilityExited",      "sandboxHelperExited",
                                          "gpuExited",           "ppapiPluginExited",  "ppapiBrokerExited",
                                          "unknownExited"};
  // The unsigned cast makes a negative value huge, so one comparison covers both ends: 1 gives
  // "renderExited", while 10 or -1 gives "other".
  return unsigned(kind) < std::size(names) ? names[kind] : "other";
}

// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/webview2-idl#corewebview2_process_failed_reason
const char* reasonName(COREWEBVIEW2_PROCESS_FAILED_REASON reason) {
  static constexpr const char* names[] = {"unexpected",  "unresponsive", "terminated",   "crashed",
                                          "launchFailed", "outOfMemory",  "profileDeleted", "normalExit",
                                          "abnormalExit", "integrityFailure"};
  return unsigned(reason) < std::size(names) ? names[reason] : "other";
}
// Ties the table above to the SDK's numbering: its tenth and last name has index 9, and a header
// that numbers this reason otherwise stops the build.
static_assert(COREWEBVIEW2_PROCESS_FAILED_REASON_INTEGRITY_FAILURE == 9);

std::string hex64(std::uint64_t v) {
  char text[24];
  // Without padding, so 255 gives "0xFF"; the longest result, "0x" with 16 digits and the
  // terminator, takes 19 of the 24 bytes.
  std::snprintf(text, sizeof text, "0x%" PRIX64, v);
  return text;
}

// A FILETIME count (100 ns since 1601, UTC) as the log writes times; "unknown" for 0.
std::string fileTimeText(std::uint64_t ticks) {
  SYSTEMTIME t{};
  // Low half first, then high: 0x100000002 splits into 2 and 1.
  const FILETIME ft{DWORD(ticks), DWORD(ticks >> 32)};
  // Zero needs its own test because it would convert to a valid date in 1601. The conversion
  // itself fails from 0x8000000000000000 up.
  if (!ticks || !FileTimeToSystemTime(&ft, &t)) return "unknown";
  return isoTime({t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds});
}

// The crash report of a failure, where the runtime wrote one:
// https://learn.microsoft.com/en-us/microsoft-edge/webview2/reference/win32/icorewebview2crashreport
struct crashReport {
  std::string bucket, id, exceptionCode, module, moduleVersion, offset, time;
};
std::optional<crashReport> crashReportOf(ICoreWebView2ProcessFailedEventArgs* args) {
  auto newest = queryAs<ICoreWebView2ProcessFailedEventArgs4>(args);
  ComPtr<ICoreWebView2CrashReport> report;
  // Null when the failure left none (a normal exit, a kill, a hang).
  if (!newest || FAILED(newest->get_CrashReport(report.GetAddressOf())) || !report) return std::nullopt;
  coTaskText bucket, id, module, version;
  // The numbers start at 0 because a getter that fails does not end the report: a time left at 0
  // reads "unknown", an offset left at 0 reads "0x0".
  UINT32 code = 0;
  UINT64 offset = 0, time = 0;
  QM_NOTE_HR(report->get_BucketId(bucket.put()));
  QM_NOTE_HR(report->get_CrashReportId(id.put()));
  QM_NOTE_HR(report->get_ExceptionCode(&code));
  QM_NOTE_HR(report->get_FaultingModuleName(module.put()));
  QM_NOTE_HR(report->get_FaultingModuleVersion(version.put()));
  QM_NOTE_HR(report->get_FaultOffset(&offset));
  QM_NOTE_HR(report->get_ReportTime(&time));
  return crashReport{bucket.utf8(), id.utf8(),      hexCode(code),      module.utf8(),
                     version.utf8(), hex64(offset), fileTimeText(time)};
}

}  // namespace

void logEnvironment(ICoreWebView2Environment* env) noexcept {
  try {
    coTaskText version, reports;
    if (env) QM_NOTE_HR(env->get_BrowserVersionString(version.put()));
    if (auto env11 = queryAs<ICoreWebView2Environment11>(env))
      QM_NOTE_HR(env11->get_FailureReportFolderPath(reports.put()));
    // An environment that names no folder leaves the earlier value in place, although the event
    // below then says "unknown".
    if (reports) failureReports = reports.utf8();
    logEvent("runtime", {{"version", version ? version.utf8() : "unknown"},
                         {"failureReports", reports ? reports.utf8() : "unknown"}});
  } catch (...) {
    // Nothing may leave a noexcept function, or the process would terminate; a failure to log is
    // only noted.
    catchNote("logEnvironment");
  }
}

std::string runtimeFailureReports() { return failureReports; }

void logProcessFailed(ICoreWebView2ProcessFailedEventArgs* args) noexcept {
  try {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    // Without a kind there is nothing to tell, so no event is written.
    if (!args || FAILED(args->get_ProcessFailedKind(&kind))) return;
    auto more = queryAs<ICoreWebView2ProcessFailedEventArgs2>(args);
    COREWEBVIEW2_PROCESS_FAILED_REASON reason{};
    int exitCode = 0;
    coTaskText description;
    // Both values must be read: a reason left at its initial 0 would otherwise be logged as
    // "unexpected", and an exit code of 0 as a real one.
    if (more && SUCCEEDED(more->get_Reason(&reason)) && SUCCEEDED(more->get_ExitCode(&exitCode))) {
      // The result is not tested, since the description is an extra and the event is written with
      // or without it.
      more->get_ProcessDescription(description.put());
      const std::string code = std::to_string(exitCode), process = description.utf8();
      // The crash fields appear only when there is a report, so an event without them means none
      // could be obtained.
      if (const std::optional<crashReport> r = crashReportOf(args))
        logEvent("processFailed", {{"kind", kindName(kind)},
                                   {"reason", reasonName(reason)},
                                   {"exitCode", code},
                                   {"process", process},
                                   {"crashBucket", r->bucket},
                                   {crashReportField, r->id},
                                   {"exceptionCode", r->exceptionCode},
                                   {"faultingModule", r->module},
                                   {"faultingModuleVersion", r->moduleVersion},
                                   {"faultOffset", r->offset},
                                   {"reportTime", r->time}});
      else
        logEvent("processFailed", {{"kind", kindName(kind)}, {"reason", reasonName(reason)}, {"exitCode", code}, {"process", process}});
    } else {
      logEvent("processFailed", {{"kind", kindName(kind)}});
    }
  } catch (...) {
    catchNote("logProcessFailed");
  }
}

}  // namespace qm
