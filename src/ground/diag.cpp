/*
 * Routes events and passed-over failures to one sink, held in an atomic pointer. The note
 * functions shape their input into a "note" event for logEvent, which drops it while the sink is
 * null. The helpers taking a file and line return the value they were given, so a call can be
 * wrapped in place.
 */
#include "ground/diag.h"

#include <atomic>
#include <exception>

namespace qm {
namespace {

std::atomic<diagSink*> currentSink{nullptr};

// __FILE__ is relative to the source tree in what we ship; the file's own name is enough.
std::string_view fileName(const char* file) {
  std::string_view f(file ? file : "");
  const auto cut = f.find_last_of("/\\");
  return cut == std::string_view::npos ? f : f.substr(cut + 1);
}

void noteAt(const char* file, int line, std::uint32_t code) noexcept {
  // Building the strings can throw, and an exception leaving a noexcept function would end the
  // program.
  try {
    note(std::string(fileName(file)) + ":" + std::to_string(line), code);
  } catch (...) {
  }
}

}  // namespace

void setDiagSink(diagSink* sink) noexcept { currentSink = sink; }

void logEvent(std::string_view event, std::initializer_list<logField> fields) noexcept {
  // Loaded once, so the pointer tested is the pointer called even if setDiagSink runs in between.
  if (diagSink* sink = currentSink) sink->record(event, fields);
}

std::string hexCode(std::uint32_t code) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) out += digits[(code >> shift) & 0xF];
  return out;
}

void note(std::string_view where, std::uint32_t code) noexcept {
  if (!currentSink) return;
  try {
    logEvent("note", {{"at", where}, {"code", hexCode(code)}});
  } catch (...) {
  }
}

void note(std::string_view where, std::string_view what) noexcept {
  logEvent("note", {{"at", where}, {"what", what}});
}

void catchNote(std::string_view where) noexcept {
  try {
    // Rethrows the exception being handled to sort it by type; with none being handled, this calls
    // std::terminate.
    throw;
  } catch (const std::exception& e) {
    note(where, e.what());
  } catch (...) {
    note(where, "unknown");
  }
}

long noteFailedHr(const char* file, int line, long hr) noexcept {
  if (hr < 0) noteAt(file, line, static_cast<std::uint32_t>(hr));
  return hr;
}

int noteFalseBool(const char* file, int line, int ok, std::uint32_t lastError) noexcept {
  if (!ok) noteAt(file, line, lastError);
  return ok;
}

}  // namespace qm
