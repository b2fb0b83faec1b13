// The sleep inhibitor lock over GDBus (gio comes with libsecret already).
//
// Threads: the owner calls SetWanted on its thread and only ever takes the
// short mutex below. A worker thread of our own, started the first time the
// lock is wanted, makes the blocking D-Bus calls; GDBus's synchronous calls
// need no main loop, so the worker is a plain wait-and-call loop. Releasing
// needs no bus at all (closing the descriptor is the release), so the owner
// does that itself and the lock is gone when SetWanted(false) returns.
//
// Each request opens a private system-bus connection and closes it once the
// descriptor is in hand. The process-wide shared connection would end the
// whole process if the system bus restarted, and it would be pinned to the
// bus address seen first.

#include "engine/platform/sleep_inhibitor.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qev::platform {
namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kWhat = "sleep";
constexpr const char* kWho = "Qev Engine";
constexpr const char* kWhy = "Consoles are playing over Qev";
constexpr const char* kMode = "block";
// logind may consult polkit before it answers; beyond this the bus or logind
// is taken to be stuck. Only the worker waits, never the owner.
constexpr int kCallTimeoutMs = 25000;

struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;
using FdListPtr = std::unique_ptr<GUnixFDList, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

std::string Message(const GError* e) {
  return e && e->message ? std::string(e->message) : std::string("unknown error");
}

ConnectionPtr ConnectSystemBus(GCancellable* cancel, std::string& error) {
  GError* raw = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancel, &raw);
  ErrorPtr addressError(raw);
  if (!address) {
    error = "no D-Bus system bus: " + Message(raw);
    return nullptr;
  }
  raw = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel, &raw);
  ErrorPtr connectError(raw);
  g_free(address);
  if (!bus) {
    error = "cannot reach the D-Bus system bus: " + Message(raw);
    return nullptr;
  }
  return ConnectionPtr(bus);
}

// The lock's descriptor (close-on-exec, so programs the engine starts do not
// keep the machine awake after it lets go), or -1 with `error` filled.
int AskLogind(GDBusConnection* bus, GCancellable* cancel, std::string& error) {
  GError* raw = nullptr;
  GUnixFDList* rawFds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, kLogindName, kLogindPath, kManagerInterface, "Inhibit",
      g_variant_new("(ssss)", kWhat, kWho, kWhy, kMode), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &rawFds, cancel, &raw);
  ErrorPtr callError(raw);
  FdListPtr fds(rawFds);  // closes logind's descriptors; ours is a duplicate
  if (!reply) {
    error = "systemd-logind gave no sleep inhibitor lock: " + Message(raw);
    return -1;
  }
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  if (!fds) {
    error = "systemd-logind answered without a lock descriptor";
    return -1;
  }
  raw = nullptr;
  int fd = g_unix_fd_list_get(fds.get(), index, &raw);
  ErrorPtr fdError(raw);
  if (fd < 0) error = "the sleep inhibitor lock's descriptor is unusable: " + Message(raw);
  return fd;
}

int TakeLock(GCancellable* cancel, std::string& error) {
  ConnectionPtr bus = ConnectSystemBus(cancel, error);
  if (!bus) return -1;
  int fd = AskLogind(bus.get(), cancel, error);
  // The lock lives in the descriptor, not in the connection.
  g_dbus_connection_close_sync(bus.get(), cancel, nullptr);
  return fd;
}

}  // namespace

struct SleepInhibitor::Impl {
  explicit Impl(Report r) : report(std::move(r)), cancel(g_cancellable_new()) {}
  ~Impl() { g_object_unref(cancel); }

  void Run();
  void CloseLock() {  // with `mutex` held
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  const Report report;
  GCancellable* const cancel;  // cancelled once, when the inhibitor goes

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool wanted = false;
  bool stopping = false;
  unsigned requests = 0;  // bumped each time the lock becomes wanted
  unsigned served = 0;    // the last request the worker has tried
  int fd = -1;
  State state = State::kOff;

  bool failureReported = false;  // worker only
  std::thread worker;
};

void SleepInhibitor::Impl::Run() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return stopping || (wanted && fd < 0 && served != requests); });
    if (stopping) return;
    served = requests;
    lock.unlock();

    std::string error;
    int taken = TakeLock(cancel, error);
    bool cancelled = g_cancellable_is_cancelled(cancel);
    if (taken >= 0) {
      failureReported = false;
    } else if (!cancelled && !failureReported) {
      failureReported = true;
      if (report) report("Cannot keep the computer awake: " + error);
    }

    lock.lock();
    if (taken >= 0) {
      // The setting may have gone off (or the inhibitor away) meanwhile.
      if (wanted && !stopping) {
        fd = taken;
        state = State::kHeld;
      } else {
        ::close(taken);
      }
    } else if (wanted && served == requests) {
      state = State::kUnavailable;
    }
    // Otherwise the setting went off and on again during the attempt: the
    // loop tries once more for the newer request.
  }
}

SleepInhibitor::SleepInhibitor(Report report) : impl_(std::make_unique<Impl>(std::move(report))) {}

SleepInhibitor::~SleepInhibitor() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
    impl_->wanted = false;
    impl_->CloseLock();
    impl_->state = State::kOff;
  }
  g_cancellable_cancel(impl_->cancel);
  impl_->wake.notify_all();
  if (impl_->worker.joinable()) impl_->worker.join();
}

void SleepInhibitor::SetWanted(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (on == impl_->wanted) return;
  impl_->wanted = on;
  if (!on) {
    impl_->CloseLock();
    impl_->state = State::kOff;
    return;
  }
  ++impl_->requests;
  impl_->state = State::kTaking;
  if (!impl_->worker.joinable()) impl_->worker = std::thread([impl = impl_.get()] { impl->Run(); });
  impl_->wake.notify_one();
}

SleepInhibitor::State SleepInhibitor::state() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->state;
}

}  // namespace qev::platform
