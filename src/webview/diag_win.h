#pragma once
// What the host tells the log: the runtime it runs on and each failure of its processes.
#include <string>

#include "webview/com.h"

namespace qm {

QM_IID(ICoreWebView2ProcessFailedEventArgs2);
QM_IID(ICoreWebView2ProcessFailedEventArgs4);
QM_IID(ICoreWebView2Environment11);

// The runtime's version and the folder of its own crash reports (where it has one).
void logEnvironment(ICoreWebView2Environment* env) noexcept;
// That folder as the last environment named it (UI thread); empty before.
std::string runtimeFailureReports();
// The kind, and the reason, exit code and process description where the runtime gives them, with
// the runtime's crash report (bucket, report id, exception, faulting module, offset, time) where
// it wrote one.
void logProcessFailed(ICoreWebView2ProcessFailedEventArgs* args) noexcept;

}  // namespace qm
