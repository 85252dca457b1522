#include "DetachedSignature.h"

#include "FsUtil.h"

namespace pack {

bool SignFileDetached(const SigningKey& key, const std::string& path, std::string& error) {
  std::string bytes, der;
  if (!ReadWholeFile(path, bytes)) {
    error = "cannot read " + path;
    return false;
  }
  if (!key.SignDer(bytes, der, error)) return false;
  if (!WriteWholeFile(path + ".sig", der)) {
    error = "cannot write " + path + ".sig";
    return false;
  }
  return true;
}

bool VerifyFileDetached(const PublicKey& key, const std::string& path, std::string& reason) {
  std::string bytes, der;
  if (!ReadWholeFile(path + ".sig", der, 1024)) {
    reason = "no signature " + path + ".sig";
    return false;
  }
  if (!ReadWholeFile(path, bytes)) {
    reason = "cannot read " + path;
    return false;
  }
  if (!PackVerifier().VerifyDer(key, bytes, der)) {
    reason = path + ".sig is not this key's signature of " + path;
    return false;
  }
  return true;
}

}  // namespace pack
