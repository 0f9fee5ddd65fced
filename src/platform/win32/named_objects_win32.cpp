// Named objects on Windows: the session's kernel objects under exactly the names the family of
// programs agrees on. The system keeps each object while a handle to it is open, in whatever
// process, and removes it with the last one, also when a holder is killed.
#include <windows.h>

#include <cstring>
#include <utility>

#include "platform/named_objects.h"

namespace qo::platform {

// One open kernel object handle, and for a mapping the view of it.
class NamedObjectHandle {
 public:
  explicit NamedObjectHandle(HANDLE handle) : handle_(handle) {}
  ~NamedObjectHandle() {
    if (holder_ != nullptr)
      ::CloseHandle(holder_);
    if (view_ != nullptr)
      ::UnmapViewOfFile(view_);
    if (owner_ != 0 && owner_ == ::GetCurrentThreadId())
      ::ReleaseMutex(handle_);
    ::CloseHandle(handle_);
  }
  NamedObjectHandle(const NamedObjectHandle&) = delete;
  NamedObjectHandle& operator=(const NamedObjectHandle&) = delete;

  HANDLE Get() const { return handle_; }
  void SetView(void* view) { view_ = view; }
  // A mutex created owned is released by its owner before the handle goes, so the object does
  // not stay behind abandoned until that thread ends. Released from any other thread it ends
  // with the last handle all the same.
  void SetOwner(DWORD thread) { owner_ = thread; }
  // The record that names the owning process; it goes with this handle.
  void SetHolderRecord(HANDLE record) { holder_ = record; }

 private:
  HANDLE handle_;
  HANDLE holder_ = nullptr;
  void* view_ = nullptr;
  DWORD owner_ = 0;
};

namespace {

constexpr DWORD kNameGonePollMs = 200;

// The system does not say which process holds a named mutex; the owner that created it keeps a
// small record of its process id beside it, under the mutex's name with this ending.
constexpr const char* kHolderSuffix = "-HOLDER";

HANDLE PublishHolder(const std::string& mutexName) {
  const std::string name = mutexName + kHolderSuffix;
  HANDLE record = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                       sizeof(DWORD), name.c_str());
  if (record == nullptr)
    return nullptr;
  if (void* view = ::MapViewOfFile(record, FILE_MAP_WRITE, 0, 0, sizeof(DWORD))) {
    const DWORD pid = ::GetCurrentProcessId();
    std::memcpy(view, &pid, sizeof pid);
    ::UnmapViewOfFile(view);
  }
  return record;
}

// One named object as `mode` asks: `open()` opens an existing one; `create()` makes it or, when
// the name is taken, opens what is there and leaves ERROR_ALREADY_EXISTS. `existed` tells whether
// the name was there before (also for a mutex another user holds, which the system refuses us:
// ERROR_ACCESS_DENIED). Null without a handle, or when kCreateNew finds the name taken.
template <typename Open, typename Create>
std::unique_ptr<NamedObjectHandle> OpenNamed(OpenMode mode, Open open, Create create, bool& existed,
                                             bool refusedMeansTaken = false) {
  HANDLE handle = nullptr;
  if (mode == OpenMode::kOpenExisting) {
    handle = open();
    existed = handle != nullptr;
  } else {
    handle = create();
    const DWORD error = ::GetLastError();
    existed = handle != nullptr ? error == ERROR_ALREADY_EXISTS
                                : refusedMeansTaken && error == ERROR_ACCESS_DENIED;
  }
  if (handle == nullptr)
    return nullptr;
  auto object = std::make_unique<NamedObjectHandle>(handle);
  if (mode == OpenMode::kCreateNew && existed)
    return nullptr;  // the handle closes with object
  return object;
}

}  // namespace

// ---- LocalEvent ---------------------------------------------------------------------------

LocalEvent::LocalEvent(bool manualReset, bool initiallySet)
    : handle_(::CreateEventA(nullptr, manualReset, initiallySet, nullptr)),
      manualReset_(manualReset) {}

LocalEvent::~LocalEvent() {
  if (handle_ != nullptr)
    ::CloseHandle(handle_);
}

bool LocalEvent::Valid() const {
  return handle_ != nullptr;
}

void LocalEvent::Set() {
  ::SetEvent(handle_);
}

void LocalEvent::Reset() {
  ::ResetEvent(handle_);
}

bool LocalEvent::TryWait() {
  return ::WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0;
}

bool LocalEvent::Wait(int timeoutMs) {
  const DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  return ::WaitForSingleObject(handle_, limit) == WAIT_OBJECT_0;
}

// ---- NamedMutex ---------------------------------------------------------------------------

std::unique_ptr<NamedMutex> NamedMutex::Create(const std::string& name, bool initiallyOwned,
                                               OpenMode mode, bool* alreadyExisted) {
  bool existed = false;
  auto object = OpenNamed(
      mode, [&] { return ::OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str()); },
      [&] { return ::CreateMutexA(nullptr, initiallyOwned, name.c_str()); }, existed, true);
  if (alreadyExisted != nullptr)
    *alreadyExisted = existed;
  if (object == nullptr)
    return nullptr;
  // Creating an existing mutex does not give ownership of it.
  const bool owned = initiallyOwned && !existed && mode != OpenMode::kOpenExisting;
  if (owned) {
    object->SetOwner(::GetCurrentThreadId());
    object->SetHolderRecord(PublishHolder(name));
  }
  return std::unique_ptr<NamedMutex>(new NamedMutex(std::move(object), existed, owned));
}

NamedMutex::NamedMutex(std::unique_ptr<NamedObjectHandle> handle, bool existed, bool owned)
    : handle_(std::move(handle)), alreadyExisted_(existed), owned_(owned) {}

NamedMutex::~NamedMutex() = default;

std::string NamedObjectsUnavailable() {
  return {};
}

std::string NamedObjectsNotice() {
  return {};
}

bool NamedMutexExists(const std::string& name) {
  const HANDLE handle = ::OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
  if (handle == nullptr)
    return ::GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to open
  ::CloseHandle(handle);
  return true;
}

unsigned NamedMutexHolderProcessId(const std::string& name) {
  if (!NamedMutexExists(name))
    return 0;
  const HANDLE record = ::OpenFileMappingA(FILE_MAP_READ, FALSE, (name + kHolderSuffix).c_str());
  if (record == nullptr)
    return 0;  // held by a copy that keeps no record
  DWORD pid = 0;
  if (const void* view = ::MapViewOfFile(record, FILE_MAP_READ, 0, 0, sizeof(DWORD))) {
    std::memcpy(&pid, view, sizeof pid);
    ::UnmapViewOfFile(view);
  }
  ::CloseHandle(record);
  return pid;
}

bool WaitNamedMutexGone(const std::string& name, int timeoutMs, LocalEvent* stop) {
  // The system tells no one when a name goes away; look again at the pace the family of
  // programs agrees on for this wait.
  const ULONGLONG start = ::GetTickCount64();
  for (;;) {
    if (!NamedMutexExists(name))
      return true;
    DWORD pause = kNameGonePollMs;
    if (timeoutMs >= 0) {
      const ULONGLONG elapsed = ::GetTickCount64() - start;
      if (elapsed >= static_cast<ULONGLONG>(timeoutMs))
        return false;
      const ULONGLONG left = static_cast<ULONGLONG>(timeoutMs) - elapsed;
      if (left < pause)
        pause = static_cast<DWORD>(left);
    }
    if (stop == nullptr) {
      ::Sleep(pause);
    } else if (::WaitForSingleObject(stop->WaitHandle(), pause) == WAIT_OBJECT_0) {
      return false;
    }
  }
}

// ---- NamedEvent ---------------------------------------------------------------------------

std::unique_ptr<NamedEvent> NamedEvent::Open(const std::string& name, OpenMode mode,
                                             bool* alreadyExisted) {
  bool existed = false;
  auto object = OpenNamed(
      mode, [&] { return ::OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name.c_str()); },
      // Auto-reset, not signalled.
      [&] { return ::CreateEventA(nullptr, FALSE, FALSE, name.c_str()); }, existed);
  if (alreadyExisted != nullptr)
    *alreadyExisted = existed;
  if (object == nullptr)
    return nullptr;
  return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(object), existed));
}

NamedEvent::NamedEvent(std::unique_ptr<NamedObjectHandle> handle, bool existed)
    : handle_(std::move(handle)), alreadyExisted_(existed) {}

NamedEvent::~NamedEvent() = default;

void NamedEvent::Signal() {
  ::SetEvent(handle_->Get());
}

bool NamedEvent::TryWait() {
  return ::WaitForSingleObject(handle_->Get(), 0) == WAIT_OBJECT_0;
}

NamedEvent::WaitResult NamedEvent::Wait(int timeoutMs, LocalEvent* stop) {
  const DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  // The stop event comes first: when both are set, the lower index wins.
  HANDLE handles[2];
  DWORD count = 0;
  if (stop != nullptr)
    handles[count++] = stop->WaitHandle();
  handles[count++] = handle_->Get();
  const DWORD result = ::WaitForMultipleObjects(count, handles, FALSE, limit);
  if (result == WAIT_TIMEOUT || result == WAIT_FAILED)
    return WaitResult::kTimeout;
  if (stop != nullptr && result == WAIT_OBJECT_0)
    return WaitResult::kStopped;
  return WaitResult::kSignalled;
}

NativeWaitHandle NamedEvent::WaitHandle() const {
  return handle_->Get();
}

// ---- SharedRecord -------------------------------------------------------------------------

std::unique_ptr<SharedRecord> SharedRecord::Open(const std::string& name, std::size_t size,
                                                 OpenMode mode, bool* alreadyExisted) {
  if (alreadyExisted != nullptr)
    *alreadyExisted = false;
  if (size == 0)
    return nullptr;
  bool existed = false;
  auto object = OpenNamed(
      mode, [&] { return ::OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str()); },
      [&] {
        // Backed by the paging file, read/write.
        const auto bytes = static_cast<unsigned long long>(size);
        return ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                    static_cast<DWORD>(bytes >> 32),
                                    static_cast<DWORD>(bytes & 0xFFFFFFFFu), name.c_str());
      },
      existed);
  if (alreadyExisted != nullptr)
    *alreadyExisted = existed;
  if (object == nullptr)
    return nullptr;
  void* view = ::MapViewOfFile(object->Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
  if (view == nullptr)
    return nullptr;
  object->SetView(view);
  // An existing mapping must hold at least the record; the system rounds to whole pages.
  MEMORY_BASIC_INFORMATION info{};
  if (::VirtualQuery(view, &info, sizeof(info)) == 0 || info.RegionSize < size)
    return nullptr;
  return std::unique_ptr<SharedRecord>(new SharedRecord(std::move(object), existed, view, size));
}

SharedRecord::SharedRecord(std::unique_ptr<NamedObjectHandle> handle, bool existed, void* data,
                           std::size_t size)
    : handle_(std::move(handle)), alreadyExisted_(existed), data_(data), size_(size) {}

SharedRecord::~SharedRecord() = default;

}  // namespace qo::platform
