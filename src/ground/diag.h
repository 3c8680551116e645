#pragma once
// The diagnostics seam: every failure the program passes over quietly, and every event support
// may need, goes through here to one sink. Without a sink (tests, the first steps of main) it
// goes nowhere. Nothing here throws or changes what the player sees.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qm {

// One key=value of an event. The value must outlive the call (a temporary in the call's own
// expression does).
struct logField {
  std::string_view key;
  std::string_view value;
};

class diagSink {
public:
  virtual ~diagSink() = default;
  virtual void record(std::string_view event, std::initializer_list<logField> fields) noexcept = 0;
};

// The sink every later event goes to; null turns recording off again.
void setDiagSink(diagSink* sink) noexcept;

// An event with its fields, e.g. logEvent("viewCreated", {{"ms", "812"}}).
void logEvent(std::string_view event, std::initializer_list<logField> fields = {}) noexcept;

// A failure passed over at where (a file:line or a name): its code, or its text.
void note(std::string_view where, std::uint32_t code) noexcept;
void note(std::string_view where, std::string_view what) noexcept;

// Inside a catch block: notes the exception's what(), or "unknown" for anything else.
void catchNote(std::string_view where) noexcept;

// An error code as the player would quote it: 0x and eight upper-case hex digits.
std::string hexCode(std::uint32_t code);

// The expression's HRESULT, noted with this file and line when it failed; the value is passed on.
long noteFailedHr(const char* file, int line, long hr) noexcept;
// The expression's BOOL, noted with the thread's last error when it is false; passed on.
int noteFalseBool(const char* file, int line, int ok, std::uint32_t lastError) noexcept;

}  // namespace qm

#define QM_NOTE_HR(expr) ::qm::noteFailedHr(__FILE__, __LINE__, static_cast<long>(expr))
// GetLastError is read only when the call failed, before anything else can change it.
#define QM_NOTE_BOOL(expr)                                                         \
  [&](int ok_) noexcept {                                                          \
    return ok_ ? ok_ : ::qm::noteFalseBool(__FILE__, __LINE__, ok_, ::GetLastError()); \
  }(static_cast<int>(expr))
