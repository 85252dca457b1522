// A started driver image over a small handle database, with one simulated
// controller to start on: the fixture of the binding and block tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ChildHandles.h"
#include "DuxNvmeDxe/DuxNvmeDxe.h"
#include "FakeFirmware.h"
#include "FakeHandles.h"
#include "SimulatedController.h"

// Device path of the simulated controller's handle; AddController installs it next to the
// simulated PCI I/O protocol.
inline const uint8_t kControllerPath[] = {1, 1, 6, 0, 0, 4, 0x7F, 0xFF, 4, 0};  // PCI(4,0), end

struct NvmeNode {
  uint8_t bytes[20];
  // Builds one device-path node with a little-endian 16-bit length in bytes 2–3 and the namespace
  // id at bytes 4–7, e.g. length 16 gives bytes[2]=16, bytes[3]=0. Only when length is 16 is an
  // end node written at bytes 16–19; with any other length those bytes stay zero.
  explicit NvmeNode(uint32_t nsid, uint16_t length = 16, uint8_t subtype = 23) {
    memset(bytes, 0, sizeof(bytes));
    bytes[0] = 3;
    bytes[1] = subtype;
    bytes[2] = (uint8_t)length;
    bytes[3] = (uint8_t)(length >> 8);
    memcpy(bytes + 4, &nsid, 4);
    if (length == 16) {
      bytes[16] = 0x7F;
      bytes[17] = 0xFF;
      bytes[18] = 4;
    }
  }
  EFI_DEVICE_PATH_PROTOCOL *Path() { return (EFI_DEVICE_PATH_PROTOCOL *)bytes; }
};

inline SimConfig ProductController() {
  SimConfig config;
  config.vendor_id = 0xD0D0;  // first entry of the accepted table
  config.device_id = 0x0101;
  config.nn = 4;
  // Lists three namespaces although nn is 4, so the driver meets a gap in the id range.
  config.namespaces = {SimNamespace{1, 4096, 9, 0x0011223344556677ull}, SimNamespace{2, 512, 12},
                       SimNamespace{4, 1024, 9}};  // id 3 inactive
  return config;
}

class DriverTest : public ::testing::Test {
 protected:
  FakeFirmware firmware;
  FakeHandles handles;
  std::unique_ptr<SimulatedController> sim;
  EFI_LOADED_IMAGE_PROTOCOL loaded_image{};
  EFI_HANDLE image = nullptr;
  EFI_HANDLE controller = nullptr;
  int64_t pool_at_start = 0;
  size_t handles_with_controller = 0;
  int64_t test_events = 0;  // events the test itself holds

  // ModuleEntry runs once per test, and a failure stops the test here.
  void SetUp() override {
    handles.Wire(gST->BootServices);
    image = handles.Create({{&gEfiLoadedImageProtocolGuid, &loaded_image}});
    ASSERT_EQ(ModuleEntry(image, gST), EFI_SUCCESS);
    // The pool count is taken after ModuleEntry, so allocations kept by the entry point are part
    // of the baseline ExpectReleased compares against.
    pool_at_start = firmware.LivePoolAllocations();
  }

  // The managed-controller table is global and outlives the fixture, so every slot and the count
  // are cleared to keep one test's controllers out of the next.
  void TearDown() override {
    for (auto &slot : gManagedControllers) slot = MANAGED_CONTROLLER_SLOT{nullptr, nullptr};
    gManagedControllerCount = 0;
  }

  void AddController(SimConfig config = ProductController()) {
    sim.reset();  // one simulated controller on the firmware's clock at a time
    sim = std::make_unique<SimulatedController>(firmware, std::move(config));
    controller = handles.Create({{&gEfiDevicePathProtocolGuid, (void *)kControllerPath},
                                 {&gEfiPciIoProtocolGuid, sim->PciIo()}});
    // Counted after the controller handle exists, so ExpectReleased flags any child handle left
    // behind.
    handles_with_controller = handles.LiveHandles();
  }

  EFI_DRIVER_BINDING_PROTOCOL *Binding() { return &gDuxDriverBinding; }

  std::vector<EFI_HANDLE> Children() { return ChildrenOf(controller); }

  // Recovers each child's NAMESPACE_DEVICE from its Block I/O and returns nullptr when no child
  // matches, as for id 3 under ProductController.
  EFI_BLOCK_IO_PROTOCOL *ChildBlockIo(uint32_t nsid) {
    for (EFI_HANDLE child : Children()) {
      EFI_BLOCK_IO_PROTOCOL *blockIo = nullptr;
      gBS->HandleProtocol(child, &gEfiBlockIoProtocolGuid, (VOID **)&blockIo);
      NAMESPACE_DEVICE *device = DEVICE_FROM_BLOCK_IO(blockIo);
      if (device->NamespaceId == nsid) return blockIo;
    }
    return nullptr;
  }

  // Nothing of the controller is held any more.
  void ExpectReleased() {
    EXPECT_EQ(handles.OpensOf(controller, &gEfiPciIoProtocolGuid, ~0u), 0u);
    EXPECT_EQ(handles.OpensOf(controller, &gEfiDevicePathProtocolGuid, ~0u), 0u);
    EXPECT_FALSE(handles.Has(controller, &gDuxManagedControllerGuid));
    EXPECT_FALSE(handles.Has(controller, &gEfiNvmExpressPassThruProtocolGuid));
    EXPECT_FALSE(handles.Has(controller, &gEfiHiiConfigAccessProtocolGuid));
    EXPECT_EQ(handles.LiveHandles(), handles_with_controller) << "no child handle left";
    EXPECT_EQ(firmware.LivePoolAllocations(), pool_at_start);
    // Tests that create their own events raise test_events, so only the driver's leftover events
    // fail this check.
    EXPECT_EQ(firmware.LiveEvents(), test_events);
    EXPECT_EQ(sim->LiveMappings(), 0);
    EXPECT_EQ(sim->LiveBuffers(), 0);
    EXPECT_EQ(sim->protocol_errors, 0);
    EXPECT_EQ(sim->cc & 1, 0u) << "controller stopped before its queues were freed";
    EXPECT_EQ(gManagedControllerCount, 0u);
  }
};
