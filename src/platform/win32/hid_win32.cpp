#include "platform/win32/hid_win32.h"

#include <windows.h>
// After windows.h.
#include <cfgmgr32.h>
#include <hidsdi.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/board_events.h"
#include "platform/hid_pairing.h"

namespace qo::platform {

namespace {

// Bytes of the serial number the boards' records keep: 8 UTF-16 characters and a zero.
constexpr ULONG kSerialBytes = 18;
constexpr ULONG kIndexedStringBytes = 512;
// Input reports the system keeps while nobody reads.
constexpr ULONG kInputBuffers = 128;

// A library loaded for as long as the object lives.
class Library {
 public:
  explicit Library(const char* name) : module_(::LoadLibraryA(name)) {}
  ~Library() {
    if (module_ != nullptr)
      ::FreeLibrary(module_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Resolves `name` into `function`; false (and function null) when it is missing.
  template <class Function>
  bool Get(const char* name, Function& function) const {
    FARPROC address = module_ != nullptr ? ::GetProcAddress(module_, name) : nullptr;
    // GetProcAddress gives every function as one generic pointer type.
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
    return function != nullptr;
  }

 private:
  HMODULE module_;
};

// Closes a file handle when it goes.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~FileHandle() { Reset(); }
  FileHandle(FileHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  void Reset() {
    if (Valid())
      ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

// Milliseconds for a wait; kInfiniteTimeout waits without limit.
DWORD WaitMilliseconds(int timeoutMs) {
  return timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
}

std::string DeviceInstanceText(DEVINST instance) {
  char text[32];
  std::snprintf(text, sizeof text, "devinst:%lu", static_cast<unsigned long>(instance));
  return text;
}

}  // namespace

// ---- the libraries ---------------------------------------------------------------------------

struct Win32HidPlatform::Libraries {
  Library hid{"hid.dll"};
  Library setupapi{"setupapi.dll"};
  Library cfgmgr{"cfgmgr32.dll"};

  decltype(&::HidD_GetHidGuid) GetHidGuid = nullptr;
  decltype(&::HidD_GetAttributes) GetAttributes = nullptr;
  decltype(&::HidD_GetPreparsedData) GetPreparsedData = nullptr;
  decltype(&::HidP_GetCaps) GetCaps = nullptr;
  decltype(&::HidD_FreePreparsedData) FreePreparsedData = nullptr;
  decltype(&::HidD_GetSerialNumberString) GetSerialNumberString = nullptr;
  decltype(&::HidD_GetIndexedString) GetIndexedString = nullptr;
  decltype(&::HidD_SetNumInputBuffers) SetNumInputBuffers = nullptr;
  decltype(&::HidD_GetNumInputBuffers) GetNumInputBuffers = nullptr;
  decltype(&::SetupDiGetClassDevsA) GetClassDevs = nullptr;
  decltype(&::SetupDiEnumDeviceInterfaces) EnumDeviceInterfaces = nullptr;
  decltype(&::SetupDiGetDeviceInterfaceDetailA) GetDeviceInterfaceDetail = nullptr;
  decltype(&::SetupDiDestroyDeviceInfoList) DestroyDeviceInfoList = nullptr;
  decltype(&::CM_Get_Parent) GetParent = nullptr;
  decltype(&::CM_Get_Device_IDA) GetDeviceId = nullptr;
  bool loaded = false;

  Libraries() {
    loaded =
        hid.Get("HidD_GetHidGuid", GetHidGuid) && hid.Get("HidD_GetAttributes", GetAttributes) &&
        hid.Get("HidD_GetPreparsedData", GetPreparsedData) && hid.Get("HidP_GetCaps", GetCaps) &&
        hid.Get("HidD_FreePreparsedData", FreePreparsedData) &&
        hid.Get("HidD_GetSerialNumberString", GetSerialNumberString) &&
        hid.Get("HidD_GetIndexedString", GetIndexedString) &&
        hid.Get("HidD_SetNumInputBuffers", SetNumInputBuffers) &&
        hid.Get("HidD_GetNumInputBuffers", GetNumInputBuffers) &&
        setupapi.Get("SetupDiGetClassDevsA", GetClassDevs) &&
        setupapi.Get("SetupDiEnumDeviceInterfaces", EnumDeviceInterfaces) &&
        setupapi.Get("SetupDiGetDeviceInterfaceDetailA", GetDeviceInterfaceDetail) &&
        setupapi.Get("SetupDiDestroyDeviceInfoList", DestroyDeviceInfoList) &&
        cfgmgr.Get("CM_Get_Parent", GetParent) && cfgmgr.Get("CM_Get_Device_IDA", GetDeviceId);
  }

  // The input and output report lengths of an open interface; false when it has no HID
  // capabilities.
  bool ReportLengths(HANDLE handle, std::uint16_t& input, std::uint16_t& output) const {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!GetPreparsedData(handle, &preparsed))
      return false;
    HIDP_CAPS caps{};
    const bool ok = GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS;
    FreePreparsedData(preparsed);
    if (ok) {
      input = caps.InputReportByteLength;
      output = caps.OutputReportByteLength;
    }
    return ok;
  }
};

namespace {

// The configuration manager's device tree.
class ConfigManagerTree final : public DeviceTree {
 public:
  explicit ConfigManagerTree(const Win32HidPlatform::Libraries& lib) : lib_(lib) {}

  bool Parent(Node node, Node& parent) const override {
    DEVINST found = 0;
    if (lib_.GetParent(&found, node, 0) != CR_SUCCESS)
      return false;
    parent = found;
    return true;
  }

  bool InstanceId(Node node, std::string& id) const override {
    char text[MAX_DEVICE_ID_LEN + 1] = {};
    if (lib_.GetDeviceId(node, text, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
      return false;
    id = text;
    return true;
  }

 private:
  const Win32HidPlatform::Libraries& lib_;
};

}  // namespace

// ---- errors and names ------------------------------------------------------------------------

int HidErrorFromWin32(unsigned long error) {
  switch (error) {
    case ERROR_SUCCESS:
      return kErrorSuccess;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NOT_READY:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_INVALID_HANDLE:
      return kErrorDeviceGone;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return kErrorAccessDenied;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_USER_BUFFER:
    case ERROR_INSUFFICIENT_BUFFER:
      return kErrorInvalidParameter;
    case ERROR_OPERATION_ABORTED:
      return kErrorOperationAborted;
    case ERROR_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
      return kErrorTimeout;
    default:
      return kErrorGenFailure;
  }
}

bool WriteTookWholeReport(std::uint8_t reportId, unsigned long written,
                          std::uint16_t outputLength) {
  if (written == outputLength)
    return true;
  // Wine counts only the bytes after the id of a numbered report, although all of them go out.
  return reportId != 0 && outputLength > 1 && written + 1 == outputLength;
}

bool GetHidClassGuid(HidClassGuid& guid) {
  Library hid("hid.dll");
  decltype(&::HidD_GetHidGuid) getHidGuid = nullptr;
  if (!hid.Get("HidD_GetHidGuid", getHidGuid))
    return false;
  GUID value{};
  getHidGuid(&value);
  guid.data1 = value.Data1;
  guid.data2 = value.Data2;
  guid.data3 = value.Data3;
  std::memcpy(guid.data4, value.Data4, sizeof guid.data4);
  return true;
}

// ---- the device ------------------------------------------------------------------------------

namespace {

// One open interface: a read handle and a write handle, both overlapped. A read or write that
// runs out of time is cancelled by the thread that started it (CancelIo ends only the caller's
// own requests) and waited for, so the system never writes into a buffer that has gone.
class Win32HidDevice final : public HidDevice {
 public:
  Win32HidDevice(FileHandle read, FileHandle write, HANDLE readDone, HANDLE cancel,
                 HANDLE cancelWrites, std::uint16_t inputLength, std::uint16_t outputLength)
      : read_(std::move(read)),
        write_(std::move(write)),
        readDone_(readDone),
        cancel_(cancel),
        cancelWrites_(cancelWrites),
        inputLength_(inputLength),
        outputLength_(outputLength) {}

  ~Win32HidDevice() override {
    read_.Reset();
    write_.Reset();
    ::CloseHandle(readDone_);
    ::CloseHandle(cancel_);
    ::CloseHandle(cancelWrites_);
  }
  Win32HidDevice(const Win32HidDevice&) = delete;
  Win32HidDevice& operator=(const Win32HidDevice&) = delete;

  HidIoResult Read(std::span<std::uint8_t> buffer, int timeoutMs) override {
    if (buffer.empty())
      return {0, kErrorInvalidParameter};
    if (inputLength_ == 0)
      return {0, kErrorInvalidParameter};
    // One read at a time: the read event and the report buffer are the device's.
    std::lock_guard<std::mutex> lock(readMutex_);
    if (::WaitForSingleObject(cancel_, 0) == WAIT_OBJECT_0)
      return {0, kErrorOperationAborted};
    // The system wants room for a whole input report.
    report_.assign(inputLength_, 0);
    OVERLAPPED overlapped{};
    overlapped.hEvent = readDone_;
    ::ResetEvent(readDone_);
    DWORD count = 0;
    if (!::ReadFile(read_.Get(), report_.data(), inputLength_, &count, &overlapped)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_IO_PENDING)
        return {0, HidErrorFromWin32(error)};
      const HANDLE handles[2] = {readDone_, cancel_};
      const DWORD woke = ::WaitForMultipleObjects(2, handles, FALSE, WaitMilliseconds(timeoutMs));
      if (woke != WAIT_OBJECT_0) {
        ::CancelIo(read_.Get());
        // A report that arrived while the read was being cancelled is still delivered on a
        // time-out; after CancelReads nothing more is.
        const bool completed = ::GetOverlappedResult(read_.Get(), &overlapped, &count, TRUE);
        if (woke == WAIT_OBJECT_0 + 1)
          return {0, kErrorOperationAborted};
        if (!completed)
          return {0, woke == WAIT_TIMEOUT ? kErrorTimeout : HidErrorFromWin32(::GetLastError())};
      } else if (!::GetOverlappedResult(read_.Get(), &overlapped, &count, FALSE)) {
        return {0, HidErrorFromWin32(::GetLastError())};
      }
    }
    // A read that completes with nothing comes from a device that has gone.
    if (count == 0)
      return {0, kErrorDeviceGone};
    const std::size_t copied = std::min<std::size_t>(buffer.size(), count);
    std::copy_n(report_.begin(), copied, buffer.begin());
    return {copied, kErrorSuccess};
  }

  HidIoResult Write(std::span<const std::uint8_t> report, int timeoutMs) override {
    if (report.empty() || report.size() > outputLength_)
      return {0, kErrorInvalidParameter};
    if (::WaitForSingleObject(cancelWrites_, 0) == WAIT_OBJECT_0)
      return {0, kErrorOperationAborted};
    // The system takes exactly one output report of the interface's length.
    std::vector<std::uint8_t> whole(outputLength_, 0);
    std::copy(report.begin(), report.end(), whole.begin());
    // Each write has its own request and event, so writers on several threads stay apart.
    const HANDLE done = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr)
      return {0, kErrorGenFailure};
    OVERLAPPED overlapped{};
    overlapped.hEvent = done;
    DWORD count = 0;
    int error = kErrorSuccess;
    if (!::WriteFile(write_.Get(), whole.data(), outputLength_, &count, &overlapped)) {
      const DWORD started = ::GetLastError();
      const HANDLE handles[2] = {done, cancelWrites_};
      DWORD woke = WAIT_FAILED;
      if (started != ERROR_IO_PENDING) {
        error = HidErrorFromWin32(started);
      } else if ((woke = ::WaitForMultipleObjects(2, handles, FALSE,
                                                  WaitMilliseconds(timeoutMs))) != WAIT_OBJECT_0) {
        ::CancelIo(write_.Get());
        // Waited for, so that the system never reads a buffer that has gone.
        if (!::GetOverlappedResult(write_.Get(), &overlapped, &count, TRUE))
          error = woke == WAIT_OBJECT_0 + 1 ? kErrorOperationAborted : kErrorTimeout;
      } else if (!::GetOverlappedResult(write_.Get(), &overlapped, &count, FALSE)) {
        error = HidErrorFromWin32(::GetLastError());
      }
    }
    ::CloseHandle(done);
    if (error != kErrorSuccess)
      return {0, error};
    if (!WriteTookWholeReport(whole[0], count, outputLength_))
      return {0, kErrorGenFailure};
    return {report.size(), kErrorSuccess};
  }

  void CancelReads() override { ::SetEvent(cancel_); }
  void CancelWrites() override { ::SetEvent(cancelWrites_); }

  std::uint16_t InputReportLength() const override { return inputLength_; }
  std::uint16_t OutputReportLength() const override { return outputLength_; }

 private:
  FileHandle read_;
  FileHandle write_;
  const HANDLE readDone_;
  const HANDLE cancel_;        // manual reset: once set, every later read ends at once
  const HANDLE cancelWrites_;  // the same for writes
  const std::uint16_t inputLength_;
  const std::uint16_t outputLength_;
  std::mutex readMutex_;
  std::vector<std::uint8_t> report_;
};

FileHandle OpenPath(const std::string& path, DWORD access, DWORD flags) {
  return FileHandle(::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, flags, nullptr));
}

}  // namespace

// ---- the platform ----------------------------------------------------------------------------

Win32HidPlatform::Win32HidPlatform() : libraries_(std::make_shared<Libraries>()) {
  if (!libraries_->loaded)
    libraries_.reset();
}

Win32HidPlatform::~Win32HidPlatform() = default;

bool Win32HidPlatform::Loaded() const {
  return libraries_ != nullptr;
}

int Win32HidPlatform::Enumerate(std::vector<HidInterfaceInfo>& interfaces) {
  interfaces.clear();
  if (!libraries_)
    return kErrorGenFailure;
  const Libraries& lib = *libraries_;
  const ConfigManagerTree tree(lib);
  GUID hidClass{};
  lib.GetHidGuid(&hidClass);
  const HDEVINFO set =
      lib.GetClassDevs(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  // No set: nothing of the class is present.
  if (set == INVALID_HANDLE_VALUE)
    return kErrorSuccess;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    if (!lib.EnumDeviceInterfaces(set, nullptr, &hidClass, index, &interfaceData))
      break;
    // Once for the size of the path, once for the path and the interface's device.
    DWORD size = 0;
    lib.GetDeviceInterfaceDetail(set, &interfaceData, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
      continue;
    std::vector<std::uint8_t> detailBytes(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detailBytes.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA deviceData{};
    deviceData.cbSize = sizeof deviceData;
    if (!lib.GetDeviceInterfaceDetail(set, &interfaceData, detail, size, nullptr, &deviceData))
      continue;

    HidInterfaceInfo info;
    info.path = detail->DevicePath;
    if (!tree.InstanceId(deviceData.DevInst, info.deviceInstance))
      info.deviceInstance = DeviceInstanceText(deviceData.DevInst);
    // The path names the interface as a device-change broadcast does.
    info.interfaceNumber =
        BoardEventFromInterfaceName(BoardEvent::Kind::kArrival, info.path).interfaceNumber;

    // Mice and keyboards refuse read-write access to their HID facts; no access still tells
    // them.
    FileHandle probe = OpenPath(info.path, GENERIC_READ | GENERIC_WRITE, 0);
    if (!probe.Valid())
      probe = OpenPath(info.path, 0, 0);
    if (!probe.Valid())
      continue;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!lib.GetAttributes(probe.Get(), &attributes))
      continue;
    info.vendorId = attributes.VendorID;
    info.productId = attributes.ProductID;
    info.version = attributes.VersionNumber;
    if (!lib.ReportLengths(probe.Get(), info.inputReportLength, info.outputReportLength))
      continue;

    wchar_t serial[kSerialBytes / sizeof(wchar_t)] = {};
    if (lib.GetSerialNumberString(probe.Get(), serial, kSerialBytes)) {
      // A device without a serial number answers with its string 0 (the language list).
      wchar_t string0[kIndexedStringBytes / sizeof(wchar_t)] = {};
      const bool same = lib.GetIndexedString(probe.Get(), 0, string0, kIndexedStringBytes) &&
                        std::memcmp(serial, string0, kSerialBytes) == 0;
      for (std::size_t i = 0; !same && i < std::size(serial) && serial[i] != L'\0'; ++i)
        info.serial.push_back(static_cast<char16_t>(serial[i]));
    }
    info.parentId = BoardDeviceKey(
        tree, {deviceData.DevInst, info.path, info.vendorId, info.productId, info.serial});
    interfaces.push_back(std::move(info));
  }
  lib.DestroyDeviceInfoList(set);
  return kErrorSuccess;
}

std::unique_ptr<HidDevice> Win32HidPlatform::Open(const std::string& path, int* error) {
  auto fail = [&](int code) -> std::unique_ptr<HidDevice> {
    if (error)
      *error = code;
    return nullptr;
  };
  if (!libraries_)
    return fail(kErrorGenFailure);
  FileHandle read = OpenPath(path, GENERIC_READ, FILE_FLAG_OVERLAPPED);
  if (!read.Valid())
    return fail(HidErrorFromWin32(::GetLastError()));
  FileHandle write = OpenPath(path, GENERIC_WRITE, FILE_FLAG_OVERLAPPED);
  if (!write.Valid())
    return fail(HidErrorFromWin32(::GetLastError()));
  std::uint16_t input = 0, output = 0;
  if (!libraries_->ReportLengths(read.Get(), input, output))
    return fail(kErrorInvalidParameter);
  libraries_->SetNumInputBuffers(read.Get(), kInputBuffers);
  const HANDLE readDone = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const HANDLE cancel = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const HANDLE cancelWrites = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (readDone == nullptr || cancel == nullptr || cancelWrites == nullptr) {
    for (HANDLE made : {readDone, cancel, cancelWrites}) {
      if (made != nullptr)
        ::CloseHandle(made);
    }
    return fail(kErrorGenFailure);
  }
  if (error)
    *error = kErrorSuccess;
  return std::make_unique<Win32HidDevice>(std::move(read), std::move(write), readDone, cancel,
                                          cancelWrites, input, output);
}

}  // namespace qo::platform
