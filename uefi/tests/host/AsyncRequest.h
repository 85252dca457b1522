// A Block I/O 2 request of a test: its token, its buffer, and when and at
// which priority it ended.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "FakeFirmware.h"
#include "UefiLayer/Protocol/BlockIo2.h"
#include "UefiLayer/UefiGlobals.h"

constexpr uint64_t kPollUs = 1000;  // the driver's poll period

// A token whose event's notification records when and at which priority
// its request ended.
struct Request {
  EFI_BLOCK_IO2_TOKEN token{};
  std::vector<uint8_t> buffer;
  int ended = 0;  // 1 + the position among all ends, 0 while pending
  int signals = 0;
  EFI_TPL tpl = 0;
  static inline int ends = 0;
  static inline int64_t live = 0;

  explicit Request(size_t bytes = 512) : buffer(bytes, 0xEE) {
    EXPECT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, this, &token.Event), EFI_SUCCESS);
    token.TransactionStatus = EFI_NOT_READY;
    live++;
  }
  ~Request() {
    gBS->CloseEvent(token.Event);
    live--;
  }
  static VOID EFIAPI Notify(EFI_EVENT, VOID *context) {
    auto *self = (Request *)context;
    self->ended = ++ends;
    self->signals++;
    self->tpl = FakeFirmware::Current().CurrentTpl();
  }
};

