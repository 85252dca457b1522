#include "FakeFirmware.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "UefiLayer/Debug.h"
#include "UefiLayer/UefiGlobals.h"

namespace {

FakeFirmware *g_current = nullptr;

// Timers, and ExitBootServices events with their notification.
struct FakeTimer {
  uint32_t magic = 0x54494D45;
  bool armed = false;
  uint64_t deadline_us = 0;
  EFI_EVENT_NOTIFY notify = nullptr;
  VOID *notify_context = nullptr;
};

EFI_STATUS EFIAPI Unsupported() { return EFI_UNSUPPORTED; }

}  // namespace

// Debug output of the layer on the host: stderr; assertions abort.
VOID DebugPortWrite(const CHAR8 *Text, UINTN Length) { fwrite(Text, 1, Length, stderr); }
VOID DebugPortHalt() { abort(); }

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
  system_table_.BootServices = &boot_services_;
  g_current = this;
  gST = &system_table_;
  gBS = &boot_services_;
  gImageHandle = reinterpret_cast<EFI_HANDLE>(0x1000);
}

FakeFirmware::~FakeFirmware() {
  g_current = nullptr;
  gST = nullptr;
  gBS = nullptr;
}

FakeFirmware &FakeFirmware::Current() { return *g_current; }

void FakeFirmware::Advance(uint64_t us) {
  now_us_ += us;
  if (on_time) on_time(now_us_);
}

EFI_TPL EFIAPI FakeFirmware::RaiseTpl(EFI_TPL NewTpl) {
  EFI_TPL old = g_current->tpl_;
  g_current->tpl_ = NewTpl;
  if (NewTpl > g_current->highest_tpl_) g_current->highest_tpl_ = NewTpl;
  return old;
}

VOID EFIAPI FakeFirmware::RestoreTpl(EFI_TPL OldTpl) { g_current->tpl_ = OldTpl; }

EFI_STATUS EFIAPI FakeFirmware::AllocatePoolImpl(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  if (g_current->exiting_boot_services_) g_current->forbidden_calls_at_exit++;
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

EFI_STATUS EFIAPI FakeFirmware::CreateEventImpl(UINT32 Type, EFI_TPL, EFI_EVENT_NOTIFY Notify, VOID *NotifyContext,
                                                EFI_EVENT *Event) {
  if (g_current->exiting_boot_services_) g_current->forbidden_calls_at_exit++;
  if (g_current->fail_every_create_event ||
      (g_current->fail_create_event_after > 0 && --g_current->fail_create_event_after == 0)) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES) {
    if (Notify == nullptr) return EFI_INVALID_PARAMETER;
    auto *event = new FakeTimer();
    event->notify = Notify;
    event->notify_context = NotifyContext;
    g_current->exit_boot_services_events_.insert(event);
    *Event = event;
  } else {
    if ((Type & EVT_TIMER) == 0) return EFI_UNSUPPORTED;
    *Event = new FakeTimer();
  }
  g_current->live_events_++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::SetTimerImpl(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  auto *timer = static_cast<FakeTimer *>(Event);
  if (timer == nullptr || timer->magic != 0x54494D45) return EFI_INVALID_PARAMETER;
  if (g_current->fail_set_timer_after > 0 && --g_current->fail_set_timer_after == 0) return EFI_DEVICE_ERROR;
  if (Type == TimerCancel) {
    timer->armed = false;
    return EFI_SUCCESS;
  }
  if (Type != TimerRelative) return EFI_UNSUPPORTED;
  timer->armed = true;
  timer->deadline_us = g_current->now_us_ + TriggerTime / 10;  // 100 ns units
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::CloseEventImpl(EFI_EVENT Event) {
  if (g_current->exiting_boot_services_) g_current->forbidden_calls_at_exit++;
  auto *timer = static_cast<FakeTimer *>(Event);
  if (timer == nullptr || timer->magic != 0x54494D45) return EFI_INVALID_PARAMETER;
  timer->magic = 0;
  g_current->exit_boot_services_events_.erase(timer);
  delete timer;
  g_current->live_events_--;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::CheckEventImpl(EFI_EVENT Event) {
  auto *timer = static_cast<FakeTimer *>(Event);
  if (timer == nullptr || timer->magic != 0x54494D45) return EFI_INVALID_PARAMETER;
  g_current->Advance(g_current->check_event_cost_us);
  if (timer->armed && g_current->now_us_ >= timer->deadline_us) {
    timer->armed = false;  // a relative timer fires once
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS EFIAPI FakeFirmware::StallImpl(UINTN Microseconds) {
  g_current->Advance(Microseconds);
  return EFI_SUCCESS;
}

void FakeFirmware::SignalExitBootServices() {
  // Notifications may not close events; walk a copy all the same.
  std::set<void *> events = exit_boot_services_events_;
  exiting_boot_services_ = true;
  for (void *event : events) {
    auto *timer = static_cast<FakeTimer *>(event);
    timer->notify(timer, timer->notify_context);
  }
  exiting_boot_services_ = false;
}
