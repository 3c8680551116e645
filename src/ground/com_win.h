#pragma once
#include <objbase.h>

namespace qm {

// This thread's COM apartment (single-threaded, as the browser control and the shell's dialogs
// need), for the life of the object. A thread already in an apartment of that kind gets S_FALSE,
// which is balanced too; one already in the multithreaded apartment keeps it
// (RPC_E_CHANGED_MODE), and nothing is undone.
class comApartment {
public:
  comApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  comApartment(const comApartment&) = delete;
  comApartment& operator=(const comApartment&) = delete;
  ~comApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  HRESULT result() const { return result_; }

private:
  HRESULT result_;
};

}  // namespace qm
