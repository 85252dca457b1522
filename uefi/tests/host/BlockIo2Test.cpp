// Block I/O 2 of a started controller: requests that return at once and
// end through the periodic poll, in the order the controller completes
// them; a full queue; failures; Reset and Stop with requests held; the
// blocking form.
#include <vector>

#include "AsyncRequest.h"
#include "DriverFixture.h"

namespace {

// Each test brings up one simulated controller through the driver, drives the child's Block I/O 2
// directly, then stops it and requires that everything was released.
class BlockIo2Test : public DriverTest {
 protected:
  EFI_BLOCK_IO2_PROTOCOL *b = nullptr;

  void Start(SimConfig config) {
    // Ends are numbered afresh in each test, so ended values count from 1.
    Request::ends = 0;
    AddController(std::move(config));
    ASSERT_EQ(Binding()->Start(Binding(), controller, nullptr), EFI_SUCCESS);
    EFI_BLOCK_IO_PROTOCOL *blockIo = ChildBlockIo(1);
    ASSERT_NE(blockIo, nullptr);
    // Block I/O 2 is reached through the device behind the Block I/O. It is then checked to be the
    // interface installed on the child and to share that child's media.
    b = &DEVICE_FROM_BLOCK_IO(blockIo)->BlockIo2;
    EFI_BLOCK_IO2_PROTOCOL *installed = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(DEVICE_FROM_BLOCK_IO(blockIo)->DeviceHandle, &gEfiBlockIo2ProtocolGuid,
                                  (VOID **)&installed),
              EFI_SUCCESS);
    EXPECT_EQ(installed, b);
    EXPECT_EQ(b->Media, blockIo->Media);
  }

  // MQES is zero-based in NVMe: 3 gives a four-entry queue, and with one entry kept free, three
  // commands fit at once, as the full-queue test expects.
  static SimConfig Queue(uint16_t mqes) {
    SimConfig config = ProductController();
    config.mqes = mqes;
    return config;
  }

  EFI_STATUS Read(Request &r, EFI_LBA lba) {
    // Media id 0 and the whole buffer, so the transfer is buffer.size() / 512 blocks.
    return b->ReadBlocksEx(b, 0, lba, &r.token, r.buffer.size(), r.buffer.data());
  }

  size_t Reads() const {
    size_t n = 0;
    // Counts every read command the simulator has seen since it began, so the tests compare
    // differences.
    for (const SimCommand &c : sim->commands) n += c.opcode == NVME_IO_READ ? 1 : 0;
    return n;
  }

  void ExpectData(const Request &r, EFI_LBA lba) {
    // Assumes 512-byte blocks on namespace 1.
    EXPECT_EQ(memcmp(r.buffer.data(), sim->NamespaceData(1).data() + lba * 512, r.buffer.size()), 0) << "LBA " << lba;
  }

  void Stop() {
    ASSERT_EQ(gBS->DisconnectController(controller, image, nullptr), EFI_SUCCESS);
    // Events still open at this point belong to live Request objects, and their number is passed
    // on to the release check.
    test_events = Request::live;
    ExpectReleased();
  }
};

TEST_F(BlockIo2Test, RequestsEndInTheOrderTheControllerCompletesThem) {
  Start(Queue(7));
  // I/O completions wait until the test posts them with PostHeld.
  sim->hold_io_completions = true;
  // Four one-block reads and one of 2048 blocks, which takes two commands
  // of 1024 (MDTS 0).
  const EFI_LBA lbas[] = {10, 20, 30, 40, 1000};
  std::vector<std::unique_ptr<Request>> requests;
  for (EFI_LBA lba : lbas) {
    requests.push_back(std::make_unique<Request>(lba == 1000 ? 2048 * 512 : 512));
    ASSERT_EQ(Read(*requests.back(), lba), EFI_SUCCESS) << "returns at once";
  }
  // Four single reads plus two halves of the long read make six.
  EXPECT_EQ(sim->Held(), 6u) << "all on the queue together";
  EXPECT_EQ(firmware.CurrentTpl(), TPL_APPLICATION);
  // The polls run but find nothing, since nothing has been posted.
  firmware.Advance(5 * kPollUs);
  for (auto &r : requests) EXPECT_EQ(r->ended, 0) << "nothing completed yet";

  // Held: 10, 20, 30, 40, first and second half of the long read. The
  // controller completes 30, the second half, 10, the first half, 40, 20.
  for (size_t index : {2, 4, 0, 2, 1, 0}) sim->PostHeld(index);
  // PostHeld takes a position in the shrinking list of held commands: 2 is 30, 4 the second half,
  // 0 is 10, 2 the first half, 1 is 40, 0 is 20. One poll then ends 30, 10, the long read (when
  // its first half lands), 40 and 20, in that order.
  firmware.Advance(kPollUs);
  const int expectedEnd[] = {2, 5, 1, 4, 3};  // the long read ends with its last command
  for (size_t i = 0; i < requests.size(); i++) {
    Request &r = *requests[i];
    EXPECT_EQ(r.ended, expectedEnd[i]) << "request " << i;
    EXPECT_EQ(r.token.TransactionStatus, EFI_SUCCESS) << "request " << i;
    EXPECT_EQ(r.tpl, TPL_CALLBACK) << "signalled at the event's own priority";
    ExpectData(r, lbas[i]);
  }
  EXPECT_EQ(sim->protocol_errors, 0);
  Stop();
}

TEST_F(BlockIo2Test, FullQueueKeepsRequestsWaitingInOrder) {
  Start(Queue(3));  // three commands in flight at most
  sim->hold_io_completions = true;
  // before and first mark where this test's reads and commands begin.
  size_t before = Reads(), first = sim->commands.size();
  std::vector<std::unique_ptr<Request>> requests;
  for (EFI_LBA lba = 100; lba < 108; lba++) {
    requests.push_back(std::make_unique<Request>());
    ASSERT_EQ(Read(*requests.back(), lba), EFI_SUCCESS) << "a full queue is no error";
  }
  // Only three reads reach the controller; the other five wait in the driver.
  EXPECT_EQ(Reads() - before, 3u);
  // Each round completes what is on the queue, and the poll that takes those completions sends the
  // next waiting reads: 3, 3, then 2.
  for (int round = 0; round < 3; round++) {
    while (sim->Held() > 0) sim->PostHeld(0);
    firmware.Advance(kPollUs);
  }
  for (size_t i = 0; i < requests.size(); i++) {
    EXPECT_EQ(requests[i]->ended, (int)i + 1) << "first come, first served";
    EXPECT_EQ(requests[i]->token.TransactionStatus, EFI_SUCCESS);
    ExpectData(*requests[i], 100 + i);
  }
  ASSERT_EQ(sim->commands.size(), first + 8);
  // cdw10 holds the low dword of the starting LBA, so the commands went out in request order.
  for (size_t i = 0; i < 8; i++) EXPECT_EQ(sim->commands[first + i].cdw10, 100 + i);
  EXPECT_EQ(sim->protocol_errors, 0) << "the completion queue never ran over";

  // A blocking read finds the queue full of requests whose completions
  // are posted but not yet taken: it takes them and goes on.
  sim->hold_io_completions = false;
  // These three fill the queue again, and their completions stay untaken until something reads the
  // completion queue.
  std::vector<std::unique_ptr<Request>> more;
  for (EFI_LBA lba = 0; lba < 3; lba++) {
    more.push_back(std::make_unique<Request>());
    ASSERT_EQ(Read(*more.back(), lba), EFI_SUCCESS);
  }
  std::vector<uint8_t> buffer(512);
  EFI_BLOCK_IO_PROTOCOL *blockIo = ChildBlockIo(1);
  // This fourth command has no room until the blocking read takes the posted completions itself.
  ASSERT_EQ(blockIo->ReadBlocks(blockIo, 0, 9, 512, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(memcmp(buffer.data(), sim->NamespaceData(1).data() + 9 * 512, 512), 0);
  // The poll then signals the three requests whose completions the blocking read took.
  firmware.Advance(kPollUs);
  for (auto &r : more) EXPECT_EQ(r->token.TransactionStatus, EFI_SUCCESS);
  EXPECT_EQ(sim->protocol_errors, 0);
  Stop();
}

TEST_F(BlockIo2Test, FailuresReachTheTokenAndRefusalsSignalNothing) {
  Start(Queue(7));
  Request failed, longFailed(2048 * 512), after;
  // The next command completes with this status, which the token must show as EFI_DEVICE_ERROR.
  sim->fail_next_status = 0x80;
  ASSERT_EQ(Read(failed, 0), EFI_SUCCESS);
  sim->fail_command_after = 1;  // the first of the long read's two commands
  size_t before = Reads();
  // The long read fails as a whole even though its second command succeeds.
  ASSERT_EQ(Read(longFailed, 0), EFI_SUCCESS);
  ASSERT_EQ(Read(after, 5), EFI_SUCCESS);
  firmware.Advance(kPollUs);
  EXPECT_EQ(failed.token.TransactionStatus, EFI_DEVICE_ERROR);
  EXPECT_EQ(longFailed.token.TransactionStatus, EFI_DEVICE_ERROR);
  EXPECT_EQ(after.token.TransactionStatus, EFI_SUCCESS);
  ExpectData(after, 5);
  EXPECT_EQ(Reads() - before, 3u) << "both halves were on the queue together, then the next read";

  // Refused requests return their status and never signal.
  int ends = Request::ends;
  Request r;
  struct Case {
    const char *name;
    UINT32 media;
    EFI_LBA lba;
    UINTN size;
    size_t offset;
    EFI_STATUS expected;
  };
  // Each case must be refused before anything is queued: a media id other than the current 0, 500
  // bytes that are no whole block, two blocks from LBA 4095 past the end, and an address 2 bytes
  // past an 8-byte boundary.
  const Case cases[] = {
      {"media changed", 1, 0, 512, 0, EFI_MEDIA_CHANGED},
      {"not whole blocks", 0, 0, 500, 0, EFI_BAD_BUFFER_SIZE},
      {"beyond the last block", 0, 4095, 1024, 0, EFI_INVALID_PARAMETER},
      {"misaligned", 0, 0, 512, 2, EFI_INVALID_PARAMETER},
  };
  std::vector<uint8_t> storage(2048);
  // Rounded up to 8 bytes; the 2048-byte storage leaves room for the 2-byte offset plus 1024
  // bytes.
  uint8_t *aligned = (uint8_t *)(((uintptr_t)storage.data() + 7) & ~(uintptr_t)7);
  for (const Case &c : cases) {
    EXPECT_EQ(b->ReadBlocksEx(b, c.media, c.lba, &r.token, c.size, aligned + c.offset), c.expected) << c.name;
    EXPECT_EQ(b->WriteBlocksEx(b, c.media, c.lba, &r.token, c.size, aligned + c.offset), c.expected) << c.name;
  }
  EXPECT_EQ(b->ReadBlocksEx(nullptr, 0, 0, &r.token, 512, aligned), EFI_INVALID_PARAMETER);
  EXPECT_EQ(b->FlushBlocksEx(nullptr, &r.token), EFI_INVALID_PARAMETER);
  EXPECT_EQ(b->Reset(nullptr, FALSE), EFI_INVALID_PARAMETER);
  // None of the refused calls signalled r.
  EXPECT_EQ(Request::ends, ends);
  // Nothing to move: done at once, signalled when the caller's priority
  // comes back.
  EXPECT_EQ(b->ReadBlocksEx(b, 0, 0, &r.token, 0, aligned), EFI_SUCCESS);
  EXPECT_EQ(r.token.TransactionStatus, EFI_SUCCESS);
  // r ended next after the earlier ends, and already before ReadBlocksEx returned.
  EXPECT_EQ(r.ended, ends + 1);
  Stop();
}

TEST_F(BlockIo2Test, ResetEndsRequestsOnAndOffTheQueue) {
  Start(Queue(3));
  sim->hold_io_completions = true;
  std::vector<std::unique_ptr<Request>> requests;
  for (EFI_LBA lba = 0; lba < 5; lba++) {
    requests.push_back(std::make_unique<Request>());
    ASSERT_EQ(Read(*requests.back(), lba), EFI_SUCCESS);
  }
  ASSERT_EQ(sim->Held(), 3u) << "three on the queue, two waiting";
  // Three commands on the queue and two still waiting in the driver must all end with EFI_ABORTED.
  EXPECT_EQ(b->Reset(b, FALSE), EFI_SUCCESS);
  for (auto &r : requests) {
    EXPECT_NE(r->ended, 0);
    EXPECT_EQ(r->token.TransactionStatus, EFI_ABORTED);
  }
  EXPECT_EQ(sim->Held(), 0u) << "the reset controller forgot them";
  sim->hold_io_completions = false;
  Request again;
  // After Reset, the same device accepts new reads and completes them.
  ASSERT_EQ(Read(again, 7), EFI_SUCCESS);
  firmware.Advance(kPollUs);
  EXPECT_EQ(again.token.TransactionStatus, EFI_SUCCESS);
  ExpectData(again, 7);
  Stop();
}

TEST_F(BlockIo2Test, FlushWaitsForTheCommandsBeforeIt) {
  Start(Queue(7));
  sim->hold_io_completions = true;
  Request write, flush;
  // The bytes differ from the pattern data, so the final comparison shows the write really landed.
  for (size_t i = 0; i < write.buffer.size(); i++) write.buffer[i] = (uint8_t)(i ^ 0x5C);
  ASSERT_EQ(b->WriteBlocksEx(b, 0, 3, &write.token, 512, write.buffer.data()), EFI_SUCCESS);
  // The flush is accepted but not sent while the write before it is outstanding.
  ASSERT_EQ(b->FlushBlocksEx(b, &flush.token), EFI_SUCCESS);
  EXPECT_EQ(sim->commands.back().opcode, NVME_IO_WRITE) << "the flush waits";
  sim->PostHeld(0);
  firmware.Advance(kPollUs);
  EXPECT_EQ(write.ended, 1);
  // The poll that ended the write also sent the flush.
  EXPECT_EQ(sim->commands.back().opcode, NVME_IO_FLUSH);
  sim->PostHeld(0);
  firmware.Advance(kPollUs);
  EXPECT_EQ(flush.ended, 2);
  EXPECT_EQ(flush.token.TransactionStatus, EFI_SUCCESS);
  EXPECT_EQ(memcmp(sim->NamespaceData(1).data() + 3 * 512, write.buffer.data(), 512), 0);
  Stop();
}

TEST_F(BlockIo2Test, NullTokenOrEventBlocks) {
  Start(Queue(7));
  std::vector<uint8_t> buffer(1024);
  // A token with no event must behave like a null token: both make the call blocking.
  EFI_BLOCK_IO2_TOKEN noEvent{nullptr, EFI_NOT_READY};
  for (EFI_BLOCK_IO2_TOKEN *token : {(EFI_BLOCK_IO2_TOKEN *)nullptr, &noEvent}) {
    memset(buffer.data(), 0, buffer.size());
    ASSERT_EQ(b->ReadBlocksEx(b, 0, 12, token, buffer.size(), buffer.data()), EFI_SUCCESS);
    EXPECT_EQ(memcmp(buffer.data(), sim->NamespaceData(1).data() + 12 * 512, buffer.size()), 0) << "done on return";
    // 1000 bytes is no whole number of 512-byte blocks.
    EXPECT_EQ(b->ReadBlocksEx(b, 0, 12, token, 1000, buffer.data()), EFI_BAD_BUFFER_SIZE);
    ASSERT_EQ(b->FlushBlocksEx(b, token), EFI_SUCCESS);
    EXPECT_EQ(sim->commands.back().opcode, NVME_IO_FLUSH);
  }
  // The blocking forms never raised the priority above TPL_CALLBACK.
  EXPECT_EQ(firmware.HighestTplSeen(), TPL_CALLBACK);
  Stop();
}

TEST_F(BlockIo2Test, SilentControllerFailsItsRequestsAndComesBack) {
  Start(Queue(7));
  sim->hold_io_completions = true;
  Request lost1, lost2;
  ASSERT_EQ(Read(lost1, 1), EFI_SUCCESS);
  ASSERT_EQ(Read(lost2, 2), EFI_SUCCESS);
  // After 4900 poll periods with the commands held, the command time-out is not yet reached.
  firmware.Advance(4900 * kPollUs);
  EXPECT_EQ(lost1.ended, 0) << "still within the command time-out";
  // Another 200 periods pass the time-out, so both held reads must fail with EFI_DEVICE_ERROR.
  firmware.Advance(200 * kPollUs);
  EXPECT_EQ(lost1.token.TransactionStatus, EFI_DEVICE_ERROR);
  EXPECT_EQ(lost2.token.TransactionStatus, EFI_DEVICE_ERROR);
  EXPECT_EQ(sim->cc & 1, 0u) << "stopped: the lost commands cannot land later";
  sim->hold_io_completions = false;
  Request next;
  // Even with the controller disabled, the read must be accepted at once and complete on the next
  // poll.
  ASSERT_EQ(Read(next, 3), EFI_SUCCESS);
  firmware.Advance(kPollUs);
  EXPECT_EQ(next.token.TransactionStatus, EFI_SUCCESS) << "brought up again";
  ExpectData(next, 3);
  Stop();
}

TEST_F(BlockIo2Test, StopLetsRequestsFinishFirst) {
  // Six reads against three queue slots leave three on the queue and three waiting when Stop
  // comes.
  Start(Queue(3));
  std::vector<std::unique_ptr<Request>> requests;
  for (EFI_LBA lba = 0; lba < 6; lba++) {
    requests.push_back(std::make_unique<Request>());
    ASSERT_EQ(Read(*requests.back(), lba), EFI_SUCCESS);
  }
  // No poll has run, so Stop itself must finish all six before the release checks run.
  Stop();
  for (size_t i = 0; i < requests.size(); i++) {
    // The requests are still alive here; they are destroyed only when the test ends.
    EXPECT_EQ(requests[i]->token.TransactionStatus, EFI_SUCCESS) << i;
    ExpectData(*requests[i], i);
  }
}

}  // namespace
