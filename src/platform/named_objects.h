#pragma once
// Objects that the programs of one user on this machine find by name: a mutex whose existence
// is the signal, an auto-reset event, and a small shared record. Programs of the family that
// use the same boards agree on these names, so they behave like the platform's named kernel
// objects: an object lives while some process holds it and disappears with the last holder,
// also when that holder is killed.
//
// Every name is scoped to the calling user: processes of another user neither see these
// objects nor can pose as them.
//
// Handles are not meant to cross fork(): a child must not use or destroy objects its parent
// created (it ends with _exit or exec). Nothing is inherited across exec or CreateProcess.
//
// On Windows these are the kernel objects of the user's session (mutexes, events, a paging-file
// mapping) under exactly the names given; elsewhere an implementation of the same behaviour.
#include <cstddef>
#include <memory>
#include <string>

namespace qo::platform {

// What a waiter can wait on together with its own objects: a descriptor that is readable while
// the object is set (Linux), or a kernel object handle (Windows).
#if defined(_WIN32)
using NativeWaitHandle = void*;  // HANDLE
#else
using NativeWaitHandle = int;
#endif

enum class OpenMode {
  kCreateOrOpen,  // open the object when it exists, otherwise create it
  kCreateNew,     // create the object; fails when it exists already
  kOpenExisting,  // open the object; fails when it does not exist
};

// An event of this process only, for stopping waits and handing over between threads. Its
// native handle can be waited on together with others; it is signalled while the event is set.
class LocalEvent {
 public:
  explicit LocalEvent(bool manualReset, bool initiallySet = false);
  ~LocalEvent();
  LocalEvent(const LocalEvent&) = delete;
  LocalEvent& operator=(const LocalEvent&) = delete;

  bool Valid() const;
  void Set();
  void Reset();
  // Takes the event when it is set: an auto-reset event is reset by this, a manual-reset
  // event stays set. False when it was not set.
  bool TryWait();
  // Waits until TryWait succeeds or timeoutMs passes (negative: no limit).
  bool Wait(int timeoutMs);
  NativeWaitHandle WaitHandle() const { return handle_; }
  bool ManualReset() const { return manualReset_; }

 private:
  NativeWaitHandle handle_;
  bool manualReset_;
};

class NamedObjectHandle;  // the shared machinery of the three kinds

// A mutex known by name. Only its existence is used across processes: it exists while some
// handle to it is open, in whatever process. The owned flag is kept for the record only; no
// one waits to acquire these mutexes.
class NamedMutex {
 public:
  // nullptr when the mode's condition fails or the system refuses; alreadyExisted (optional)
  // tells whether the name was taken before this call, also when the result is nullptr.
  static std::unique_ptr<NamedMutex> Create(const std::string& name, bool initiallyOwned,
                                            OpenMode mode = OpenMode::kCreateOrOpen,
                                            bool* alreadyExisted = nullptr);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool AlreadyExisted() const { return alreadyExisted_; }
  bool InitiallyOwned() const { return owned_; }

 private:
  NamedMutex(std::unique_ptr<NamedObjectHandle> handle, bool existed, bool owned);
  std::unique_ptr<NamedObjectHandle> handle_;
  bool alreadyExisted_;
  bool owned_;
};

// Why no named object can be had for this user at all, in words with the path concerned; empty
// when they can. (On Linux the objects need a folder that only the user can reach; on Windows
// the session's objects are always there.) Where it is not empty, every object fails to open
// and the existence checks say "none", so the program must not go on as if nobody held them.
std::string NamedObjectsUnavailable();

// Something a person should know about where the named objects are, in words with the paths
// concerned (on Linux: another user made the usual folder first, and where they are instead);
// empty when there is nothing to say.
std::string NamedObjectsNotice();

// Whether a mutex of that name exists (the platform's "open by name and close again").
bool NamedMutexExists(const std::string& name);
// The process id of a process of this user that holds the mutex; 0 when none does or the
// system cannot tell.
unsigned NamedMutexHolderProcessId(const std::string& name);
// Waits until no handle to the mutex is open any more, or timeoutMs passes (negative: no
// limit), or `stop` (when given) is set. Woken by the holder going away, not by polling. True
// when the mutex is gone.
bool WaitNamedMutexGone(const std::string& name, int timeoutMs, LocalEvent* stop = nullptr);

// An auto-reset event known by name: a signal stays pending until one waiter, in any process,
// takes it; several signals before that count as one. Waiters can wait on WaitHandle() alongside
// their own objects: it becomes signalled (readable) when a signal is pending, and TryWait()
// then decides which waiter takes it (on Windows the wait itself takes it).
class NamedEvent {
 public:
  enum class WaitResult { kSignalled, kStopped, kTimeout };

  static std::unique_ptr<NamedEvent> Open(const std::string& name, OpenMode mode,
                                          bool* alreadyExisted = nullptr);
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  bool AlreadyExisted() const { return alreadyExisted_; }
  void Signal();
  // Takes a pending signal; false when there was none or another waiter took it.
  bool TryWait();
  // Waits for a signal, the stop event (checked first), or the time-out (negative: no limit).
  WaitResult Wait(int timeoutMs, LocalEvent* stop = nullptr);
  NativeWaitHandle WaitHandle() const;

 private:
  NamedEvent(std::unique_ptr<NamedObjectHandle> handle, bool existed);
  std::unique_ptr<NamedObjectHandle> handle_;
  bool alreadyExisted_;
};

// A record of fixed size in memory shared by name. Every process that holds it sees the same
// bytes; it lives as long as some process holds it.
class SharedRecord {
 public:
  // size: the record's size when it is created; an existing record must be at least as large.
  static std::unique_ptr<SharedRecord> Open(const std::string& name, std::size_t size,
                                            OpenMode mode, bool* alreadyExisted = nullptr);
  ~SharedRecord();
  SharedRecord(const SharedRecord&) = delete;
  SharedRecord& operator=(const SharedRecord&) = delete;

  bool AlreadyExisted() const { return alreadyExisted_; }
  std::size_t Size() const { return size_; }
  void* Data() { return data_; }
  const void* Data() const { return data_; }

 private:
  SharedRecord(std::unique_ptr<NamedObjectHandle> handle, bool existed, void* data,
               std::size_t size);
  std::unique_ptr<NamedObjectHandle> handle_;
  bool alreadyExisted_;
  void* data_;
  std::size_t size_;
};

}  // namespace qo::platform
