#include "DetachedSignature.h"

#include "FsUtil.h"

namespace pack {

Result<void> SignFileDetached(const SigningKey& key, const std::string& path) {
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return Fail("cannot read " + path);
  const std::string der = TRY(key.SignDer(bytes));
  if (!WriteWholeFile(path + ".sig", der)) return Fail("cannot write " + path + ".sig");
  return {};
}

Result<void> VerifyFileDetached(const PublicKey& key, const std::string& path) {
  std::string bytes, der;
  if (!ReadWholeFile(path + ".sig", der, 1024)) return Fail("no signature " + path + ".sig");
  if (!ReadWholeFile(path, bytes)) return Fail("cannot read " + path);
  if (!PackVerifier().VerifyDer(key, bytes, der)) return Fail(path + ".sig is not this key's signature of " + path);
  return {};
}

}  // namespace pack
