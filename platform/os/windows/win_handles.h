#pragma once

#include <windows.h>
#include <wininet.h>

#include <memory>
#include <string>
#include <type_traits>

#include "base/text.h"
#include "base/utf16.h"

// Owning handles for the Windows backend of the system services, and the
// text conversion its W calls need.

struct KernelHandleClose {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using KernelHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, KernelHandleClose>;

struct InternetHandleClose {
  void operator()(HINTERNET handle) const { InternetCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<std::remove_pointer_t<HINTERNET>, InternetHandleClose>;

// A Text (UTF-8) for a W call.
inline std::wstring WideFromText(const std::string& utf8) {
  const std::u16string wide = Utf16FromUtf8(utf8);
  return std::wstring(wide.begin(), wide.end());
}
