/*
 * Provides fake boot services for host tests. The constructor points every boot-services slot at
 * an EFI_UNSUPPORTED stub, fills in the implemented ones, and publishes the instance through
 * g_current, gST and gBS; the static EFIAPI callbacks reach their state only through g_current.
 * Events live on the heap in events_, and every entry point checks a handle with Valid before
 * using it. Signal either queues a notify-signal event or sets its flag, and Dispatch then runs
 * queued notifications in priority order. Virtual time moves only through Advance, which Stall and
 * CheckEvent call; Advance fires due timers and throws once the time limit is passed.
 */
#include "FakeFirmware.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "UefiLayer/Debug.h"
#include "UefiLayer/UefiGlobals.h"

namespace {

FakeFirmware *g_current = nullptr;
// Each live event carries this value, and CloseEvent zeroes it before freeing the event.
constexpr uint32_t kEventMagic = 0x54494D45;

EFI_STATUS EFIAPI Unsupported() { return EFI_UNSUPPORTED; }

}  // namespace

// Debug output of the layer on the host: stderr; assertions abort.
VOID DebugPortWrite(const CHAR8 *Text, UINTN Length) { fwrite(Text, 1, Length, stderr); }
// Aborting makes a failed assertion in the layer end the test process at once instead of letting
// it continue.
VOID DebugPortHalt() { abort(); }

struct FakeFirmware::Event {
  uint32_t magic = kEventMagic;
  uint32_t type = 0;
  EFI_TPL notify_tpl = 0;
  EFI_EVENT_NOTIFY notify = nullptr;
  void *context = nullptr;
  bool signaled = false;  // for events without a signal notification
  bool queued = false;    // notification pending
  uint64_t queued_order = 0;  // same priority: first signalled, first notified
  bool armed = false;
  uint64_t deadline_us = 0;
  uint64_t period_us = 0;  // periodic timers
};

FakeFirmware::FakeFirmware() {
  // Every slot the tests do not implement answers EFI_UNSUPPORTED.
  auto **slots = reinterpret_cast<void **>(reinterpret_cast<uint8_t *>(&boot_services_) + sizeof(EFI_TABLE_HEADER));
  size_t count = (sizeof(boot_services_) - sizeof(EFI_TABLE_HEADER)) / sizeof(void *);
  for (size_t i = 0; i < count; i++) slots[i] = reinterpret_cast<void *>(&Unsupported);
  boot_services_.RaiseTPL = RaiseTpl;
  boot_services_.RestoreTPL = RestoreTpl;
  boot_services_.AllocatePool = AllocatePoolImpl;
  boot_services_.FreePool = FreePoolImpl;
  boot_services_.CreateEvent = CreateEventImpl;
  boot_services_.SetTimer = SetTimerImpl;
  boot_services_.CloseEvent = CloseEventImpl;
  boot_services_.CheckEvent = CheckEventImpl;
  boot_services_.Stall = StallImpl;
  boot_services_.SignalEvent = SignalEventImpl;
  system_table_.BootServices = &boot_services_;
  // The static callbacks below read g_current, so it must be set before any boot service is called
  // through gBS.
  g_current = this;
  gST = &system_table_;
  gBS = &boot_services_;
  gImageHandle = reinterpret_cast<EFI_HANDLE>(0x1000);
}

FakeFirmware::~FakeFirmware() {
  // Events the code under test never closed are freed here, but live_events_ keeps counting them.
  for (Event *event : events_) delete event;
  g_current = nullptr;
  gST = nullptr;
  gBS = nullptr;
}

FakeFirmware &FakeFirmware::Current() { return *g_current; }

// This is a linear search of the live list, so a closed or unknown pointer returns null instead of
// being dereferenced.
FakeFirmware::Event *FakeFirmware::Valid(EFI_EVENT Event) {
  auto *event = static_cast<FakeFirmware::Event *>(Event);
  if (event == nullptr) return nullptr;
  for (FakeFirmware::Event *live : g_current->events_) {
    if (live == event) return event;
  }
  return nullptr;
}

void FakeFirmware::Signal(Event *event) {
  if ((event->type & EVT_NOTIFY_SIGNAL) != 0) {
    // Only the first signal stamps the order; signalling a pending event again keeps its place in
    // the queue.
    if (!event->queued) event->queued_order = ++signal_count_;
    event->queued = true;
  } else {
    event->signaled = true;
  }
  Dispatch();
}

void FakeFirmware::Dispatch() {
  // Notifications can call SignalEvent or RestoreTpl, which land back here; the guard stops that
  // nesting, and the outer loop still runs them because it rescans the list each round.
  if (dispatching_) return;
  dispatching_ = true;
  for (;;) {
    Event *next = nullptr;
    // The loop picks the queued event with the highest notify TPL strictly above the current one,
    // and on a tie the one signalled first; for example, a TPL_NOTIFY event runs before an earlier
    // TPL_CALLBACK event.
    for (Event *event : events_) {
      if (event->queued && event->notify_tpl > tpl_ &&
          (next == nullptr || event->notify_tpl > next->notify_tpl ||
           (event->notify_tpl == next->notify_tpl && event->queued_order < next->queued_order))) {
        next = event;
      }
    }
    if (next == nullptr) break;
    next->queued = false;
    EFI_TPL old = tpl_;
    // The notification runs at its own level, so events at that level or below stay queued until
    // it returns.
    tpl_ = next->notify_tpl;
    if (tpl_ > highest_tpl_) highest_tpl_ = tpl_;
    notifications++;
    last_notify_tpl = tpl_;
    next->notify(next, next->context);
    tpl_ = old;
  }
  dispatching_ = false;
}

void FakeFirmware::Advance(uint64_t us) {
  now_us_ += us;
  if (now_us_ > time_limit_us) throw VirtualTimeLimit();
  // on_time runs before timers fire, so the simulated device is up to date when the notifications
  // look at it.
  if (on_time) on_time(now_us_);
  // The loop walks a copy because notifications may create or close events; Valid then skips
  // events that were closed.
  for (Event *event : std::vector<Event *>(events_)) {
    if (Valid(event) == nullptr || !event->armed || now_us_ < event->deadline_us) continue;
    if (event->period_us != 0) {
      while (event->deadline_us <= now_us_) event->deadline_us += event->period_us;
    } else {
      event->armed = false;  // a relative timer fires once
    }
    Signal(event);
  }
}

// Raising the TPL dispatches nothing; pending notifications run only when RestoreTpl lowers it.
EFI_TPL EFIAPI FakeFirmware::RaiseTpl(EFI_TPL NewTpl) {
  EFI_TPL old = g_current->tpl_;
  g_current->tpl_ = NewTpl;
  if (NewTpl > g_current->highest_tpl_) g_current->highest_tpl_ = NewTpl;
  return old;
}

VOID EFIAPI FakeFirmware::RestoreTpl(EFI_TPL OldTpl) {
  g_current->tpl_ = OldTpl;
  g_current->Dispatch();
}

EFI_STATUS EFIAPI FakeFirmware::AllocatePoolImpl(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  if (g_current->exiting_boot_services_) g_current->forbidden_calls_at_exit++;
  // The countdown fails exactly one call: 1 fails the next call and 2 the one after it, and at 0
  // nothing fails.
  if (g_current->fail_allocate_pool_after > 0 && --g_current->fail_allocate_pool_after == 0) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = malloc(Size == 0 ? 1 : Size);
  // Fresh pool memory is not zero in the firmware either.
  memset(*Buffer, 0xCD, Size);
  g_current->live_pool_++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::FreePoolImpl(VOID *Buffer) {
  if (g_current->exiting_boot_services_) g_current->forbidden_calls_at_exit++;
  free(Buffer);
  g_current->live_pool_--;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::CreateEventImpl(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                                VOID *NotifyContext, EFI_EVENT *Event) {
  if (g_current->exiting_boot_services_) g_current->forbidden_calls_at_exit++;
  if (g_current->fail_every_create_event ||
      (g_current->fail_create_event_after > 0 && --g_current->fail_create_event_after == 0)) {
    return EFI_OUT_OF_RESOURCES;
  }
  bool notifies = (Type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0;
  // An event that notifies needs a function and a TPL strictly above TPL_APPLICATION and no higher
  // than TPL_HIGH_LEVEL.
  if (notifies && (NotifyFunction == nullptr || NotifyTpl <= TPL_APPLICATION || NotifyTpl > TPL_HIGH_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  auto *event = new FakeFirmware::Event();
  event->type = Type;
  event->notify_tpl = NotifyTpl;
  event->notify = NotifyFunction;
  event->context = NotifyContext;
  g_current->events_.push_back(event);
  *Event = event;
  g_current->live_events_++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::SetTimerImpl(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  FakeFirmware::Event *timer = Valid(Event);
  if (timer == nullptr || (timer->type & EVT_TIMER) == 0) return EFI_INVALID_PARAMETER;
  if (g_current->fail_set_timer_after > 0 && --g_current->fail_set_timer_after == 0) return EFI_DEVICE_ERROR;
  timer->armed = Type != TimerCancel;
  // TriggerTime is in 100 ns units, so 10000 becomes 1000 µs; a periodic period under 10 units
  // becomes 1 µs, so the step loop in Advance always ends.
  timer->period_us = Type == TimerPeriodic ? (TriggerTime / 10 == 0 ? 1 : TriggerTime / 10) : 0;
  // A relative time of 0 sets the deadline to now, so the timer fires on the next Advance;
  // TimerCancel only clears armed.
  timer->deadline_us = g_current->now_us_ + (Type == TimerPeriodic ? timer->period_us : TriggerTime / 10);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::CloseEventImpl(EFI_EVENT Event) {
  if (g_current->exiting_boot_services_) g_current->forbidden_calls_at_exit++;
  FakeFirmware::Event *event = Valid(Event);
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  auto &events = g_current->events_;
  for (size_t i = 0; i < events.size(); i++) {
    if (events[i] == event) events.erase(events.begin() + (long)i);
  }
  event->magic = 0;
  delete event;
  g_current->live_events_--;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::CheckEventImpl(EFI_EVENT Event) {
  FakeFirmware::Event *event = Valid(Event);
  // Signal-notify events have no state to poll; each CheckEvent costs virtual time, so a polling
  // loop moves toward timers and the limit.
  if (event == nullptr || (event->type & EVT_NOTIFY_SIGNAL) != 0) return EFI_INVALID_PARAMETER;
  g_current->Advance(g_current->check_event_cost_us);
  // A signal is consumed here, so a second check returns EFI_NOT_READY until the event is
  // signalled again.
  if (event->signaled) {
    event->signaled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS EFIAPI FakeFirmware::SignalEventImpl(EFI_EVENT Event) {
  FakeFirmware::Event *event = Valid(Event);
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  g_current->Signal(event);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::StallImpl(UINTN Microseconds) {
  g_current->Advance(Microseconds);
  return EFI_SUCCESS;
}

void FakeFirmware::SignalExitBootServices() {
  // While the flag is set, pool and event calls made by the notifications are counted in
  // forbidden_calls_at_exit.
  exiting_boot_services_ = true;
  for (Event *event : std::vector<Event *>(events_)) {
    // Only events whose type equals EVT_SIGNAL_EXIT_BOOT_SERVICES exactly are called; they run at
    // once in creation order, without going through the queue.
    if (Valid(event) == nullptr || event->type != EVT_SIGNAL_EXIT_BOOT_SERVICES) continue;
    // At its own priority, as every notification: timers cannot interrupt it.
    EFI_TPL old = tpl_;
    tpl_ = event->notify_tpl;
    event->notify(event, event->context);
    tpl_ = old;
  }
  exiting_boot_services_ = false;
}
