// The driver against a controller that lies or breaks: capabilities it
// cannot use, doorbells PCI I/O refuses, identify data of NVMe 2.0 and
// absurd counts, completions that are stale, repeated, made up or
// rewritten, a disable it ignores, a shutdown it never finishes; and the
// driver's own life around them (a child destroyed while its caller
// streams, ExitBootServices with commands in flight, a format, Stop).
#include <vector>

#include "AsyncRequest.h"
#include "DriverFixture.h"
#include "TestBench.h"

namespace {

class HostileControllerTest : public DriverTest {
 protected:
  EFI_BLOCK_IO_PROTOCOL *blockIo = nullptr;
  EFI_BLOCK_IO2_PROTOCOL *b2 = nullptr;
  CONTROLLER_CONTEXT *context = nullptr;

  void Start(SimConfig config = ProductController()) {
    Request::ends = 0;
    AddController(std::move(config));
    ASSERT_EQ(Binding()->Start(Binding(), controller, nullptr), EFI_SUCCESS);
    blockIo = ChildBlockIo(1);
    ASSERT_NE(blockIo, nullptr);
    b2 = &DEVICE_FROM_BLOCK_IO(blockIo)->BlockIo2;
    context = DEVICE_FROM_BLOCK_IO(blockIo)->Controller;
  }

  static SimConfig Queue(uint16_t mqes) {
    SimConfig config = ProductController();
    config.mqes = mqes;
    return config;
  }

  EFI_STATUS Read(Request &r, EFI_LBA lba) {
    return b2->ReadBlocksEx(b2, blockIo->Media->MediaId, lba, &r.token, r.buffer.size(), r.buffer.data());
  }

  EFI_STATUS ReadBlocking(EFI_LBA lba, std::vector<uint8_t> &buffer) {
    return blockIo->ReadBlocks(blockIo, blockIo->Media->MediaId, lba, buffer.size(), buffer.data());
  }

  size_t CcEnables() const {
    size_t n = 0;
    for (const auto &w : sim->register_writes) n += w.first == NVME_CC_OFFSET && (w.second & 1) != 0 ? 1 : 0;
    return n;
  }

  void Stop() {
    ASSERT_EQ(gBS->DisconnectController(controller, image, nullptr), EFI_SUCCESS);
    test_events = Request::live;
    ExpectReleased();
  }
};

// CAP.MQES 0 leaves no I/O command slot; doorbells past BAR 0 could never
// be rung. Neither controller is taken.
TEST_F(HostileControllerTest, BringUpRefusesCapabilitiesItCannotUse) {
  struct Case {
    const char *name;
    uint16_t mqes;
    uint8_t dstrd;
    uint64_t barSize;
  };
  const Case cases[] = {
      {"MQES 0", 0, 0, 0},
      {"doorbells past BAR 0", 3, 12, 0x4000},  // I/O completion doorbell at 0x1000 + 3 x 16 KiB
      {"last doorbell straddles BAR 0's end", 3, 10, 0x1000 + 3 * 4096 + 2},
  };
  for (const Case &c : cases) {
    SimConfig config = ProductController();
    config.mqes = c.mqes;
    config.dstrd = c.dstrd;
    config.bar_size = c.barSize;
    AddController(config);
    EXPECT_EQ(Binding()->Start(Binding(), controller, nullptr), EFI_UNSUPPORTED) << c.name;
    EXPECT_TRUE(Children().empty()) << c.name;
    ExpectReleased();
  }
}

// A doorbell write PCI I/O refuses leaves no command taken and nothing
// mapped: the blocking read fails at once, the Block I/O 2 request ends,
// and the controller serves the next request.
TEST_F(HostileControllerTest, RefusedDoorbellReleasesTheCommandAndItsMapping) {
  Start(Queue(3));
  std::vector<uint8_t> buffer(4096);
  int64_t mappings = sim->LiveMappings();
  uint64_t before = firmware.NowUs();
  sim->refuse_writes_from = NVME_DOORBELL_BASE;
  EXPECT_EQ(ReadBlocking(8, buffer), EFI_UNSUPPORTED);
  EXPECT_LT(firmware.NowUs() - before, 1000u) << "no wait for a command never told";
  EXPECT_EQ(sim->LiveMappings(), mappings);

  Request r(4096);
  EXPECT_EQ(Read(r, 8), EFI_SUCCESS);
  firmware.Advance(kPollUs);
  EXPECT_EQ(r.signals, 1);
  EXPECT_EQ(r.token.TransactionStatus, EFI_UNSUPPORTED);
  EXPECT_EQ(sim->LiveMappings(), mappings);

  sim->refuse_writes_from = 0;
  ASSERT_EQ(ReadBlocking(8, buffer), EFI_SUCCESS);
  EXPECT_EQ(memcmp(buffer.data(), sim->NamespaceData(1).data() + 8 * 512, 4096), 0);
  Stop();
}

// The usual streaming pattern: each request's notification asks for the
// next. Destroying the child meanwhile refuses the new one, and nothing of
// the child is used after it is gone.
struct Stream {
  EFI_BLOCK_IO2_PROTOCOL *blockIo2 = nullptr;
  UINT32 mediaId = 0;
  EFI_BLOCK_IO2_TOKEN token{};
  std::vector<uint8_t> buffer = std::vector<uint8_t>(512);
  EFI_LBA lba = 0;
  int ended = 0;
  EFI_STATUS refused = EFI_SUCCESS;

  EFI_STATUS Next() {
    return blockIo2->ReadBlocksEx(blockIo2, mediaId, lba++, &token, buffer.size(), buffer.data());
  }
  static VOID EFIAPI Notify(EFI_EVENT, VOID *context) {
    auto *self = (Stream *)context;
    self->ended++;
    if (self->refused != EFI_SUCCESS) return;
    self->refused = self->Next();
  }
};

TEST_F(HostileControllerTest, ChildDestroyedWhileItsCallerStreamsTakesNoNewRequest) {
  Start(Queue(3));
  Stream stream;
  stream.blockIo2 = b2;
  stream.mediaId = blockIo->Media->MediaId;
  ASSERT_EQ(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Stream::Notify, &stream, &stream.token.Event),
            EFI_SUCCESS);
  ASSERT_EQ(stream.Next(), EFI_SUCCESS);
  for (int poll = 0; poll < 3; poll++) firmware.Advance(kPollUs);
  EXPECT_GE(stream.ended, 2) << "streaming";

  std::vector<EFI_HANDLE> children = Children();
  ASSERT_EQ(Binding()->Stop(Binding(), controller, children.size(), children.data()), EFI_SUCCESS);
  EXPECT_EQ(stream.refused, EFI_DEVICE_ERROR) << "the request asked for while the child went away";
  int ended = stream.ended;
  for (int poll = 0; poll < 3; poll++) firmware.Advance(kPollUs);
  EXPECT_EQ(stream.ended, ended);
  gBS->CloseEvent(stream.token.Event);
  ASSERT_EQ(Binding()->Stop(Binding(), controller, 0, nullptr), EFI_SUCCESS);
  ExpectReleased();
}

// ExitBootServices with a Block I/O 2 command in flight and a shutdown that
// does not finish in time: the I/O queues go first, then the notice, then
// the controller is disabled and loses bus mastering, also when it ignores
// the disable; nothing it does later reaches memory.
TEST_F(HostileControllerTest, ExitBootServicesLeavesNoWayToMemory) {
  struct Case {
    const char *name;
    bool ignoresDisable;
  };
  for (const Case &c : {Case{"slow shutdown", false}, Case{"ignores the disable", true}}) {
    SimConfig config = Queue(3);
    config.never_shuts_down = true;
    config.ignores_disable = c.ignoresDisable;
    Start(config);
    sim->hold_io_completions = true;
    Request r(4096);
    ASSERT_EQ(Read(r, 0), EFI_SUCCESS);
    ASSERT_EQ(sim->Held(), 1u);

    firmware.SignalExitBootServices();
    EXPECT_EQ(firmware.forbidden_calls_at_exit, 0) << c.name;
    const std::vector<uint8_t> deletes = {NVME_ADMIN_DELETE_IO_SQ, NVME_ADMIN_DELETE_IO_CQ};
    ASSERT_GE(sim->admin_opcodes.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(sim->admin_opcodes.end() - 2, sim->admin_opcodes.end()), deletes) << c.name;
    EXPECT_EQ(sim->shutdown_with_io_queues, 0) << c.name;
    EXPECT_NE(sim->cc & NVME_CC_SHN_MASK, 0u) << c.name << ": told";
    EXPECT_EQ(sim->cc & NVME_CC_ENABLE, 0u) << c.name << ": disabled after the time-out";
    EXPECT_FALSE(sim->BusMaster()) << c.name;

    // What the device still tries lands nowhere.
    std::vector<uint8_t> queues((uint8_t *)context->QueueMemory, (uint8_t *)context->QueueMemory + NVME_QUEUE_BYTES);
    while (sim->Held() > 0) sim->PostHeld(0);
    EXPECT_EQ(memcmp(queues.data(), context->QueueMemory, NVME_QUEUE_BYTES), 0) << c.name;
    EXPECT_EQ(r.signals, 0) << c.name;
    Stop();
  }
}

// A command times out on a controller that ignores CC.EN = 0: its buffer
// goes back only after bus mastering is cut, and the controller stays out
// of service.
TEST_F(HostileControllerTest, ControllerThatIgnoresDisableLosesBusMasteringFirst) {
  SimConfig config = ProductController();
  config.ignores_disable = true;
  Start(config);
  std::vector<uint8_t> buffer(512);
  sim->drop_completions = 1;
  int unsafe = sim->unmaps_while_running;
  EXPECT_EQ(ReadBlocking(0, buffer), EFI_TIMEOUT);
  EXPECT_EQ(sim->unmaps_while_running, unsafe) << "no buffer handed back while the device could reach it";
  EXPECT_FALSE(sim->BusMaster());
  size_t commands = sim->commands.size(), enables = CcEnables();
  EXPECT_EQ(ReadBlocking(0, buffer), EFI_DEVICE_ERROR);
  EXPECT_EQ(blockIo->Reset(blockIo, FALSE), EFI_DEVICE_ERROR);
  EXPECT_EQ(sim->commands.size(), commands) << "failed: nothing more sent";
  EXPECT_EQ(CcEnables(), enables) << "and no bring-up";
  Stop();
  EXPECT_FALSE(sim->BusMaster()) << "not given back by the restored attributes";
}

// Stale, repeated and made-up admin completions end no admin command but
// the one they name: after a failed identify whose completion comes twice,
// the next identify succeeds; one answered only under a made-up id times
// out instead of taking that answer.
TEST(HostileAdminQueue, CompletionsThatNameAnotherCommandEndNothing) {
  struct Case {
    const char *name;
    int (*tamper)(SimulatedController::Completion &, int call);  // call 1: the failing identify
    EFI_STATUS second;
  };
  const Case cases[] = {
      {"the failed one before, twice", [](SimulatedController::Completion &, int call) { return call == 1 ? 2 : 1; },
       EFI_SUCCESS},
      {"a made-up id",
       [](SimulatedController::Completion &c, int call) {
         if (call == 2) c.cid = (uint16_t)(c.cid + 0x100);
         return 1;
       },
       EFI_TIMEOUT},
  };
  for (const Case &c : cases) {
    TestBench bench;
    ASSERT_EQ(bench.Init(), EFI_SUCCESS);
    int calls = 0;
    bench.sim.tamper = [&](SimulatedController::Completion &completion) {
      return completion.queue == 0 ? c.tamper(completion, ++calls) : 1;
    };
    std::vector<uint8_t> data(4096);
    EXPECT_EQ(NvmeIdentifyNamespace(bench.context, 99, data.data()), EFI_DEVICE_ERROR) << c.name;
    EXPECT_EQ(NvmeIdentifyNamespace(bench.context, 1, data.data()), c.second) << c.name;
    bench.sim.tamper = nullptr;
    bench.ExpectNothingHeld();
  }
}

// NN = 0xFFFFFFFF: the broadcast id is never handed out as a namespace,
// and a walk until EFI_NOT_FOUND ends.
TEST(HostileIdentify, NamespaceCountOfAllOnesStopsBeforeTheBroadcastId) {
  SimConfig config;
  config.nn = 0xFFFFFFFFu;
  TestBench bench(config);
  ASSERT_EQ(bench.Init(), EFI_SUCCESS);
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *passThru = &bench.context->PassThru;
  UINT32 id = 0xFFFFFFFDu;
  ASSERT_EQ(passThru->GetNextNamespace(passThru, &id), EFI_SUCCESS);
  EXPECT_EQ(id, 0xFFFFFFFEu);
  EXPECT_EQ(passThru->GetNextNamespace(passThru, &id), EFI_NOT_FOUND);
  EXPECT_EQ(id, 0xFFFFFFFEu);
  EFI_DEVICE_PATH_PROTOCOL *path = nullptr;
  EXPECT_EQ(passThru->BuildDevicePath(passThru, 0xFFFFFFFFu, &path), EFI_NOT_FOUND);
  EXPECT_EQ(path, nullptr);
  ASSERT_EQ(passThru->BuildDevicePath(passThru, 0xFFFFFFFEu, &path), EFI_SUCCESS);
  FreePool(path);
  bench.ExpectNothingHeld();
}

// Raw identify-namespace data with the format index above 15 (NVMe 2.0:
// FLBAS bits 6:5 hold its high bits).
std::vector<uint8_t> NamespaceWithFormats(uint64_t blocks, uint8_t formatCount, uint8_t flbas,
                                          std::initializer_list<std::pair<uint8_t, uint8_t>> shifts) {
  std::vector<uint8_t> data(4096, 0);
  memcpy(&data[NVME_NS_NSZE], &blocks, 8);
  memcpy(&data[NVME_NS_NCAP], &blocks, 8);
  data[NVME_NS_NLBAF] = (uint8_t)(formatCount - 1);
  data[NVME_NS_FLBAS] = flbas;
  for (auto [index, shift] : shifts) data[NVME_NS_LBAF + 4 * index + NVME_LBAF_LBADS] = shift;
  return data;
}

TEST_F(HostileControllerTest, FormatIndexUsesAllSixBits) {
  struct Case {
    const char *name;
    uint8_t formatCount, flbas;
    uint32_t blockSize;  // 0: no device
  };
  const Case cases[] = {
      {"index 16", 17, 0x20, 4096},
      {"index 47 beside the metadata bit", 48, 0x5F, 4096},
      {"index 16 of 16 formats", 16, 0x20, 0},
      {"index 0", 17, 0x00, 4096},
  };
  for (const Case &c : cases) {
    SimConfig config = ProductController();
    config.namespaces = {SimNamespace{1, 1024, 12}};
    uint8_t index = (uint8_t)((c.flbas & 0x0F) | ((c.flbas & 0x60) >> 1));
    config.namespaces[0].identify_raw =
        NamespaceWithFormats(1024, c.formatCount, c.flbas, {{0, 9}, {index, 12}});
    AddController(config);
    ASSERT_EQ(Binding()->Start(Binding(), controller, nullptr), EFI_SUCCESS) << c.name;
    EFI_BLOCK_IO_PROTOCOL *b = ChildBlockIo(1);
    if (c.blockSize == 0) {
      EXPECT_EQ(b, nullptr) << c.name;
    } else {
      ASSERT_NE(b, nullptr) << c.name;
      EXPECT_EQ(b->Media->BlockSize, c.blockSize) << c.name;
    }
    ASSERT_EQ(gBS->DisconnectController(controller, image, nullptr), EFI_SUCCESS);
    ExpectReleased();
  }
}

// CAP.TO = 255 and a controller that stops coming up: a few bring-ups in
// callers' calls, none from the poll, then refusals without waiting.
TEST_F(HostileControllerTest, BringUpRetriesAreBoundedAndNeverRunFromThePoll) {
  SimConfig config = Queue(3);
  config.cap_to = 255;
  Start(config);
  std::vector<uint8_t> buffer(512);
  sim->drop_completions = 1;
  ASSERT_EQ(ReadBlocking(0, buffer), EFI_TIMEOUT);
  sim->never_ready_from_now = true;

  size_t enables = CcEnables();
  for (int call = 0; call < 10; call++) EXPECT_EQ(ReadBlocking(0, buffer), EFI_DEVICE_ERROR) << call;
  EXPECT_EQ(CcEnables() - enables, NVME_BRING_UP_ATTEMPTS);

  uint64_t before = firmware.NowUs();
  Request r;
  ASSERT_EQ(Read(r, 0), EFI_SUCCESS);
  firmware.Advance(kPollUs);
  EXPECT_EQ(r.signals, 1);
  EXPECT_EQ(r.token.TransactionStatus, EFI_DEVICE_ERROR);
  EXPECT_EQ(CcEnables() - enables, NVME_BRING_UP_ATTEMPTS);
  EXPECT_LT(firmware.NowUs() - before, 100000u) << "no bring-up wait";
  Stop();
}

// Block I/O 2 requests held by the poll when the controller stops coming
// up are failed by it, not brought up from it.
TEST_F(HostileControllerTest, PollFailsWaitingRequestsInsteadOfBringingUp) {
  SimConfig config = Queue(1);  // one command at a time: the second request waits
  config.cap_to = 255;
  Start(config);
  sim->hold_io_completions = true;
  Request first, second;
  ASSERT_EQ(Read(first, 0), EFI_SUCCESS);
  ASSERT_EQ(Read(second, 1), EFI_SUCCESS);
  sim->never_ready_from_now = true;
  size_t enables = CcEnables();
  // Nothing completes: the watchdog gives up after the command time-out.
  for (int poll = 0; poll < 5100 && second.signals == 0; poll++) firmware.Advance(kPollUs);
  EXPECT_EQ(first.token.TransactionStatus, EFI_DEVICE_ERROR);
  EXPECT_EQ(second.token.TransactionStatus, EFI_DEVICE_ERROR);
  EXPECT_EQ(CcEnables(), enables) << "no bring-up from the poll";
  Stop();
}

// A device that keeps rewriting completion entries behind the driver's
// head: one reap takes one round of the queue at most.
TEST_F(HostileControllerTest, ReapTakesOneRoundOfTheQueueAtMost) {
  Start(Queue(3));  // four entries, three commands
  sim->hold_io_completions = true;
  std::vector<std::unique_ptr<Request>> requests;
  for (EFI_LBA lba = 0; lba < 3; lba++) {
    requests.push_back(std::make_unique<Request>());
    ASSERT_EQ(Read(*requests.back(), lba), EFI_SUCCESS);
  }
  // Slot 0 names command 0, the others nothing; each time a command ends
  // the device writes slot 0 again, valid for the next round.
  sim->WriteCompletionSlot(1, 0, 0, 0, 1);
  for (uint32_t slot = 1; slot < 4; slot++) sim->WriteCompletionSlot(1, slot, 0xFFFF, 0, 1);
  int rewrites = 0;
  sim->on_unmap = [&] {
    if (rewrites < 2) {
      rewrites++;
      sim->WriteCompletionSlot(1, 0, (uint16_t)rewrites, 0, (uint8_t)(rewrites % 2 == 0));
    }
  };
  EFI_TPL old = gBS->RaiseTPL(TPL_CALLBACK);
  EXPECT_LE(NvmeReapCompletions(context, NVME_IO_QUEUE_ID), 4u);
  gBS->RestoreTPL(old);
  sim->on_unmap = nullptr;
  Stop();
}

// The media fields: aligned from LBA 0, one logical block per physical
// block, write caching as the controller's volatile write cache says.
TEST_F(HostileControllerTest, MediaFieldsFollowTheController) {
  for (bool cache : {false, true}) {
    SimConfig config = ProductController();
    config.volatile_write_cache = cache;
    Start(config);
    EXPECT_EQ(blockIo->Media->LowestAlignedLba, 0u);
    EXPECT_EQ(blockIo->Media->LogicalBlocksPerPhysicalBlock, 1u);
    EXPECT_EQ(blockIo->Media->WriteCaching, cache ? TRUE : FALSE);
    Stop();
  }
}

// A blocking flush covers the Block I/O 2 writes asked for before it.
TEST_F(HostileControllerTest, BlockingFlushWaitsForWritesInFlight) {
  for (bool blockIo2 : {false, true}) {
    Start(Queue(7));
    sim->hold_io_completions = true;
    sim->post_held_as_time_moves = true;
    Request write(4096);
    ASSERT_EQ(b2->WriteBlocksEx(b2, 0, 16, &write.token, write.buffer.size(), write.buffer.data()), EFI_SUCCESS);
    ASSERT_EQ(sim->Held(), 1u);
    EXPECT_EQ(blockIo2 ? b2->FlushBlocksEx(b2, nullptr) : blockIo->FlushBlocks(blockIo), EFI_SUCCESS);
    ASSERT_EQ(sim->commands.back().opcode, NVME_IO_FLUSH);
    EXPECT_EQ(sim->commands.back().unfinished, 0u) << (blockIo2 ? "FlushBlocksEx" : "FlushBlocks");
    EXPECT_EQ(write.token.TransactionStatus, EFI_SUCCESS);
    Stop();
  }
}

// A format through the pass-thru changes the medium: new MediaId, the
// new block size, the block interfaces reinstalled.
TEST_F(HostileControllerTest, FormatChangesTheMedium) {
  SimConfig config = ProductController();
  config.namespaces[0].formats = {12};
  Start(config);
  EFI_HANDLE child = DEVICE_FROM_BLOCK_IO(blockIo)->DeviceHandle;
  UINT32 oldId = blockIo->Media->MediaId;
  Packet format(NVME_ADMIN_FORMAT_NVM, 1, NVME_ADMIN_QUEUE, nullptr, 0);
  format.command.Flags = CDW10_VALID;
  format.command.Cdw10 = 1;
  ASSERT_EQ(format.Send(context), EFI_SUCCESS);
  EXPECT_NE(blockIo->Media->MediaId, oldId);
  EXPECT_EQ(blockIo->Media->BlockSize, 4096u);
  EXPECT_EQ(blockIo->Media->LastBlock, 4096u * 512 / 4096 - 1);
  size_t reinstalled = 0;
  for (const auto &r : handles.reinstalls) {
    if (r.first == child && (memcmp(&r.second, &gEfiBlockIoProtocolGuid, sizeof(EFI_GUID)) == 0 ||
                             memcmp(&r.second, &gEfiBlockIo2ProtocolGuid, sizeof(EFI_GUID)) == 0)) {
      reinstalled++;
    }
  }
  EXPECT_EQ(reinstalled, 2u);
  std::vector<uint8_t> buffer(4096);
  EXPECT_EQ(blockIo->ReadBlocks(blockIo, oldId, 0, 4096, buffer.data()), EFI_MEDIA_CHANGED);
  EXPECT_EQ(blockIo->ReadBlocks(blockIo, blockIo->Media->MediaId, 0, 4096, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(ChildBlockIo(2)->Media->MediaId, 0u) << "another namespace keeps its medium";
  Stop();
}

// Stop changes the queues at TPL_CALLBACK, where the poll cannot run.
TEST_F(HostileControllerTest, StopChangesTheQueuesAboveThePoll) {
  Start(Queue(3));
  sim->hold_io_completions = true;
  Request r;
  ASSERT_EQ(Read(r, 0), EFI_SUCCESS);
  size_t from = sim->register_writes.size();
  sim->post_held_as_time_moves = true;
  Stop();
  size_t ccWrites = 0;
  for (size_t i = from; i < sim->register_writes.size(); i++) {
    if (sim->register_writes[i].first != NVME_CC_OFFSET) continue;
    ccWrites++;
    EXPECT_GE(sim->register_write_tpls[i], (EFI_TPL)TPL_CALLBACK) << "CC write " << i;
  }
  EXPECT_GT(ccWrites, 0u);
  EXPECT_EQ(r.token.TransactionStatus, EFI_SUCCESS);
}

// A completion naming no command slot (the queue's last entry index, or
// all ones) ends nothing; the real ones still do.
TEST_F(HostileControllerTest, CompletionWithIdsOutsideTheSlotsEndsNothing) {
  for (uint16_t cid : {(uint16_t)3, (uint16_t)0xFFFF}) {  // four entries: slots 0 to 2
    Start(Queue(3));
    sim->hold_io_completions = true;
    std::vector<std::unique_ptr<Request>> requests;
    for (EFI_LBA lba = 0; lba < 2; lba++) {
      requests.push_back(std::make_unique<Request>());
      ASSERT_EQ(Read(*requests.back(), lba), EFI_SUCCESS);
    }
    sim->WriteCompletionSlot(1, 0, cid, 0, 1);
    firmware.Advance(kPollUs);
    for (auto &r : requests) EXPECT_EQ(r->signals, 0) << "id " << cid;
    EXPECT_EQ(context->AsyncInFlight, 2u);
    // The device then completes them for real, after the bogus entry.
    sim->cq[1].tail = 1;
    while (sim->Held() > 0) sim->PostHeld(0);
    firmware.Advance(kPollUs);
    for (EFI_LBA lba = 0; lba < 2; lba++) {
      EXPECT_EQ(requests[lba]->signals, 1) << "id " << cid;
      EXPECT_EQ(requests[lba]->token.TransactionStatus, EFI_SUCCESS);
    }
    Stop();
  }
}

// A read of three commands on a two-entry queue (one slot) whose first
// command fails: the read ends once, with EFI_DEVICE_ERROR, its other
// commands never go out, and the next request is served.
TEST_F(HostileControllerTest, MultiCommandReadWhoseFirstCommandFailsEndsOnce) {
  for (bool blocking : {true, false}) {
    Start(Queue(1));
    const char *name = blocking ? "blocking" : "Block I/O 2";
    size_t reads = sim->commands.size();
    sim->fail_command_after = 1;
    Request big(3000 * 512);  // 1024 blocks per command: three commands
    if (blocking) {
      EXPECT_EQ(blockIo->ReadBlocks(blockIo, 0, 0, big.buffer.size(), big.buffer.data()), EFI_DEVICE_ERROR);
    } else {
      ASSERT_EQ(Read(big, 0), EFI_SUCCESS);
      for (int poll = 0; poll < 3; poll++) firmware.Advance(kPollUs);
      EXPECT_EQ(big.signals, 1) << name;
      EXPECT_EQ(big.token.TransactionStatus, EFI_DEVICE_ERROR) << name;
    }
    EXPECT_EQ(sim->commands.size() - reads, 1u) << name << ": nothing more sent for that read";
    Request next(512);
    ASSERT_EQ(Read(next, 7), EFI_SUCCESS);
    firmware.Advance(kPollUs);
    EXPECT_EQ(next.token.TransactionStatus, EFI_SUCCESS) << name;
    EXPECT_EQ(memcmp(next.buffer.data(), sim->NamespaceData(1).data() + 7 * 512, 512), 0) << name;
    EXPECT_EQ(big.signals, blocking ? 0 : 1) << name << ": ended once";
    Stop();
  }
}

}  // namespace
