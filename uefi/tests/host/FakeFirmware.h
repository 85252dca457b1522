// Fake boot services for host tests: pool memory with a live-allocation
// count, task priority tracking, events with notification functions
// (queued while the priority is at or above theirs, as the firmware does),
// and one-shot and periodic timers on a virtual clock that Stall and
// CheckEvent advance.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "UefiLayer/UefiTables.h"

class FakeFirmware {
 public:
  FakeFirmware();   // installs itself as gBS / gST
  ~FakeFirmware();  // uninstalls

  static FakeFirmware &Current();

  // Virtual time in microseconds.
  uint64_t NowUs() const { return now_us_; }
  void Advance(uint64_t us);
  // Time one CheckEvent call takes on the virtual clock.
  uint64_t check_event_cost_us = 10;
  // Every wait of a test ends by this virtual time: past it, the clock
  // throws VirtualTimeLimit, which fails the test instead of hanging it.
  uint64_t time_limit_us = 30ull * 60 * 1000000;
  struct VirtualTimeLimit : std::runtime_error {
    VirtualTimeLimit() : std::runtime_error("virtual time limit reached: a wait that never ends") {}
  };

  int64_t LivePoolAllocations() const { return live_pool_; }
  int64_t LiveEvents() const { return live_events_; }
  EFI_TPL CurrentTpl() const { return tpl_; }
  EFI_TPL HighestTplSeen() const { return highest_tpl_; }

  // Fault injection: the Nth next call (1 = next) fails.
  int fail_allocate_pool_after = 0;
  int fail_create_event_after = 0;
  bool fail_every_create_event = false;
  int fail_set_timer_after = 0;

  // Runs the notifications of the ExitBootServices events, as the
  // firmware does when the operating system takes over.
  void SignalExitBootServices();
  // Pool and event calls made from those notifications (must be none).
  int forbidden_calls_at_exit = 0;

  // Called whenever virtual time moves (the simulated controller uses it).
  std::function<void(uint64_t now_us)> on_time;

  // Notification functions run so far, and the priority each ran at.
  int notifications = 0;
  EFI_TPL last_notify_tpl = 0;

 private:
  struct Event;
  void Signal(Event *event);
  void Dispatch();  // runs queued notifications above the current priority

  static EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl);
  static VOID EFIAPI RestoreTpl(EFI_TPL OldTpl);
  static EFI_STATUS EFIAPI AllocatePoolImpl(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer);
  static EFI_STATUS EFIAPI FreePoolImpl(VOID *Buffer);
  static EFI_STATUS EFIAPI CreateEventImpl(UINT32 Type, EFI_TPL, EFI_EVENT_NOTIFY, VOID *, EFI_EVENT *Event);
  static EFI_STATUS EFIAPI SetTimerImpl(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  static EFI_STATUS EFIAPI CloseEventImpl(EFI_EVENT Event);
  static EFI_STATUS EFIAPI CheckEventImpl(EFI_EVENT Event);
  static EFI_STATUS EFIAPI StallImpl(UINTN Microseconds);
  static EFI_STATUS EFIAPI SignalEventImpl(EFI_EVENT Event);
  static Event *Valid(EFI_EVENT Event);

  std::vector<Event *> events_;  // live, in creation order
  bool dispatching_ = false;
  bool exiting_boot_services_ = false;
  uint64_t signal_count_ = 0;

  EFI_BOOT_SERVICES boot_services_{};
  EFI_SYSTEM_TABLE system_table_{};
  uint64_t now_us_ = 0;
  int64_t live_pool_ = 0;
  int64_t live_events_ = 0;
  EFI_TPL tpl_ = TPL_APPLICATION;
  EFI_TPL highest_tpl_ = TPL_APPLICATION;
};
