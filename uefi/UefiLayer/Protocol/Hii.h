// Human interface infrastructure: the package database, the string store,
// configuration routing (firmware side) and configuration access (the
// driver side that answers for one form's variable store).
#pragma once

#include "../UefiTables.h"
#include "DevicePath.h"
#include "DriverModel.h"

// These names stand for plain integers and pointers. Callback below receives browser actions and
// action requests as UINTN values.
typedef CHAR16 *EFI_STRING;
typedef UINT16 EFI_QUESTION_ID;
typedef UINTN EFI_BROWSER_ACTION;
typedef UINTN EFI_BROWSER_ACTION_REQUEST;
typedef UINTN EFI_HII_DATABASE_NOTIFY_TYPE;

#pragma pack(push, 1)
// PackageLength covers this header and every package after it, so a list holding only an end
// package is 20 + 4 bytes.
struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength;
};

// Length in bits 0-23, type in bits 24-31.
struct EFI_HII_PACKAGE_HEADER {
  // A 0x2C-byte forms package stores 0x0200002C here: type 0x02 in the top byte and the length in
  // the low 24 bits.
  UINT32 LengthAndType;
};
#pragma pack(pop)
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20, "package list header");

// ALL is a filter value for ListPackageLists, not a stored type. Each list is closed by a package
// of the END type.
#define EFI_HII_PACKAGE_TYPE_ALL 0x00
#define EFI_HII_PACKAGE_FORMS 0x02
#define EFI_HII_PACKAGE_STRINGS 0x04
#define EFI_HII_PACKAGE_END 0xDF

struct EFI_FONT_INFO;
union EFI_IFR_TYPE_VALUE;

struct EFI_HII_DATABASE_PROTOCOL;
struct EFI_HII_DATABASE_PROTOCOL {
  // The DriverHandle given to NewPackageList is what GetPackageListHandle later returns for the
  // new HII handle.
  EFI_STATUS(EFIAPI *NewPackageList)(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_HII_PACKAGE_LIST_HEADER *PackageList, EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle);
  EFI_STATUS(EFIAPI *RemovePackageList)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle);
  EFI_STATUS(EFIAPI *UpdatePackageList)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle, const EFI_HII_PACKAGE_LIST_HEADER *PackageList);
  // HandleBufferLength is in bytes. If the buffer is too small, the needed length is written back.
  EFI_STATUS(EFIAPI *ListPackageLists)(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType, const EFI_GUID *PackageGuid, UINTN *HandleBufferLength, EFI_HII_HANDLE *Handle);
  EFI_STATUS(EFIAPI *ExportPackageLists)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle, UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer);
  // Members that are not called are kept as untyped pointers so that GetPackageListHandle stays at
  // its offset in the table.
  VOID *RegisterPackageNotify;
  VOID *UnregisterPackageNotify;
  VOID *FindKeyboardLayouts;
  VOID *GetKeyboardLayout;
  VOID *SetKeyboardLayout;
  EFI_STATUS(EFIAPI *GetPackageListHandle)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE PackageListHandle, EFI_HANDLE *DriverHandle);
};

struct EFI_HII_STRING_PROTOCOL;
struct EFI_HII_STRING_PROTOCOL {
  EFI_STATUS(EFIAPI *NewString)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId, const CHAR8 *Language, const CHAR16 *LanguageName, const CHAR16 *String, const EFI_FONT_INFO *StringFontInfo);
  // StringSize is the buffer size in bytes on entry. When the string does not fit, it is updated
  // to the size needed.
  EFI_STATUS(EFIAPI *GetString)(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, CHAR16 *String, UINTN *StringSize, EFI_FONT_INFO **StringFontInfo);
  EFI_STATUS(EFIAPI *SetString)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR8 *Language, const CHAR16 *String, const EFI_FONT_INFO *StringFontInfo);
  // Languages receives the package list's languages as a ';'-separated list of RFC 4646 tags.
  EFI_STATUS(EFIAPI *GetLanguages)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, CHAR8 *Languages, UINTN *LanguagesSize);
  EFI_STATUS(EFIAPI *GetSecondaryLanguages)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, const CHAR8 *PrimaryLanguage, CHAR8 *SecondaryLanguages, UINTN *SecondaryLanguagesSize);
};

struct EFI_HII_CONFIG_ROUTING_PROTOCOL;
struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  // Progress points into the input at the first part that failed, or at its end on success.
  // Results is allocated for the caller to free.
  EFI_STATUS(EFIAPI *ExtractConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Request, CHAR16 **Progress, CHAR16 **Results);
  EFI_STATUS(EFIAPI *ExportConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, CHAR16 **Results);
  EFI_STATUS(EFIAPI *RouteConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Configuration, CHAR16 **Progress);
  // BlockToConfig turns a binary store into configuration text for the request; ConfigToBlock does
  // the reverse.
  EFI_STATUS(EFIAPI *BlockToConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigRequest, const UINT8 *Block, UINTN BlockSize, CHAR16 **Config, CHAR16 **Progress);
  EFI_STATUS(EFIAPI *ConfigToBlock)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp, UINT8 *Block, UINTN *BlockSize, CHAR16 **Progress);
  EFI_STATUS(EFIAPI *GetAltConfig)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp, const EFI_GUID *Guid, const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const UINT16 *AltCfgId, CHAR16 **AltCfgResp);
};

struct EFI_HII_CONFIG_ACCESS_PROTOCOL;
struct EFI_HII_CONFIG_ACCESS_PROTOCOL {
  // A driver provides these for its own variable store. ExtractConfig answers a request with
  // current values, and RouteConfig applies a configuration string. Callback is invoked for
  // question events, and through ActionRequest it can ask the browser to act on the form.
  EFI_STATUS(EFIAPI *ExtractConfig)(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request, CHAR16 **Progress, CHAR16 **Results);
  EFI_STATUS(EFIAPI *RouteConfig)(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration, CHAR16 **Progress);
  EFI_STATUS(EFIAPI *Callback)(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value, EFI_BROWSER_ACTION_REQUEST *ActionRequest);
};
