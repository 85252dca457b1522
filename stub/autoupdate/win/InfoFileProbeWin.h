// The kept copy of the information file and the record of its validators
// (the copy's path + ".validators", section Validators), read before a
// probe and written after a fetch.
#pragma once
#include <string>

#include "autoupdate/InfoFileProbe.h"

InfoCopyRecord ReadInfoCopyRecord(const std::string& copyPath);
// Stores the verified copy, then the record of the answer's validators,
// each written aside as a new file and moved over the old one (never
// written through a file someone else made there); false when the copy
// could not be written (the record is then removed, so that no later probe
// relies on it).
bool StoreInfoCopy(const std::string& copyPath, const std::string& content, const Transfer& answer);
// The copy as kept (at most kInfoFileLimit bytes; "" when longer or missing).
std::string ReadInfoCopy(const std::string& copyPath);
