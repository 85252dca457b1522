// The PCI (vendor, device) pairs this driver takes charge of; the list
// itself is SupportedDevices.inc.
#include "DuxNvmeDxe.h"

namespace {

struct ACCEPTED_DEVICE {
  UINT16 VendorId;
  UINT16 DeviceId;
};

constexpr ACCEPTED_DEVICE kAcceptedDevices[] = {
#define DUX_DEVICE(vendor, device) {vendor, device},
#ifdef DUX_ACCEPT_EMULATED_CONTROLLER
#define DUX_TEST_DEVICE(vendor, device) {vendor, device},
#else
#define DUX_TEST_DEVICE(vendor, device)
#endif
#include "SupportedDevices.inc"
#undef DUX_DEVICE
#undef DUX_TEST_DEVICE
};

}  // namespace

BOOLEAN IsAcceptedDevice(UINT16 VendorId, UINT16 DeviceId) {
  for (const ACCEPTED_DEVICE &device : kAcceptedDevices) {
    if (device.VendorId == VendorId && device.DeviceId == DeviceId) return TRUE;
  }
  return FALSE;
}
