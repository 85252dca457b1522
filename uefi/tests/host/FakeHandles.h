// A small handle database for host tests: handles carrying protocol
// interfaces, opens by agents (get, by driver, by child controller) and
// the lookups the driver makes. Installed into the fake boot services.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "UefiLayer/UefiTables.h"

class FakeHandles {
 public:
  struct Open {
    EFI_HANDLE agent;
    EFI_HANDLE controller;
    uint32_t attributes;
  };
  struct Interface {
    EFI_GUID guid;
    void *pointer;
    std::vector<Open> opens;
  };
  struct Handle {
    std::vector<Interface> interfaces;
  };

  void Wire(EFI_BOOT_SERVICES *bs);
  static FakeHandles &Current();

  // A new handle carrying the given (GUID, interface) pairs.
  EFI_HANDLE Create(std::initializer_list<std::pair<const EFI_GUID *, void *>> protocols);
  bool Has(EFI_HANDLE handle, const EFI_GUID *guid) const;
  size_t CountWith(const EFI_GUID *guid) const;
  size_t OpensOf(EFI_HANDLE handle, const EFI_GUID *guid, uint32_t attributes) const;
  size_t LiveHandles() const { return handles_.size(); }

  // Interfaces reinstalled (handle, GUID), in order.
  std::vector<std::pair<EFI_HANDLE, EFI_GUID>> reinstalls;

  // Fault injection: installing this GUID fails once.
  const EFI_GUID *fail_install_of = nullptr;

 private:
  Interface *Find(EFI_HANDLE handle, const EFI_GUID *guid);
  EFI_STATUS Install(EFI_HANDLE *handle, const EFI_GUID *guid, void *pointer);
  EFI_STATUS Uninstall(EFI_HANDLE handle, const EFI_GUID *guid, void *pointer);

  static EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *, const EFI_GUID *, EFI_INTERFACE_TYPE, VOID *);
  static EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE, const EFI_GUID *, VOID *);
  static EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE, const EFI_GUID *, VOID *, VOID *);
  static EFI_STATUS EFIAPI InstallMultiple(EFI_HANDLE *Handle, ...);
  static EFI_STATUS EFIAPI UninstallMultiple(EFI_HANDLE Handle, ...);
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE, const EFI_GUID *, VOID **);
  static EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE, const EFI_GUID *, VOID **, EFI_HANDLE, EFI_HANDLE, UINT32);
  static EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE, const EFI_GUID *, EFI_HANDLE, EFI_HANDLE);
  static EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE, const EFI_GUID *,
                                                   EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **, UINTN *);
  static EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE, EFI_GUID ***, UINTN *);
  static EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID *, VOID *, UINTN *,
                                              EFI_HANDLE **);
  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *, VOID *, VOID **);
  // Stops the driver's children of the controller, then the controller.
  static EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE Controller, EFI_HANDLE Driver, EFI_HANDLE Child);
  static EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID *, EFI_DEVICE_PATH_PROTOCOL **, EFI_HANDLE *);

  std::map<EFI_HANDLE, std::unique_ptr<Handle>> handles_;
};
