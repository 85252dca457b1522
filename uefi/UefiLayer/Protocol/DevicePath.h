// Device path nodes: a packed sequence of (type, subtype, 16-bit length)
// headers, ended by an end-of-path node.
#pragma once

#include "../UefiBase.h"

#pragma pack(push, 1)
struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};

// Messaging node of an NVM Express namespace.
struct NVME_NAMESPACE_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT32 NamespaceId;
  UINT64 NamespaceUuid;  // IEEE EUI-64 of the namespace, 0 when unknown
};

// Media node naming a file on the device of the preceding nodes.
struct FILEPATH_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  CHAR16 PathName[1];
};

struct PCI_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  UINT8 Function;
  UINT8 Device;
};
#pragma pack(pop)
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "node header");
static_assert(sizeof(NVME_NAMESPACE_DEVICE_PATH) == 16, "NVMe namespace node");
static_assert(sizeof(PCI_DEVICE_PATH) == 6, "PCI node");

#define HARDWARE_DEVICE_PATH 0x01
#define HW_PCI_DP 0x01
#define MESSAGING_DEVICE_PATH 0x03
#define MSG_NVME_NAMESPACE_DP 0x17
#define MEDIA_DEVICE_PATH 0x04
#define MEDIA_FILEPATH_DP 0x04
#define MEDIA_RELATIVE_OFFSET_RANGE_DP 0x08  // a range of the device, e.g. an image in a PCI option ROM
#define END_DEVICE_PATH_TYPE 0x7F
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE 0x01
