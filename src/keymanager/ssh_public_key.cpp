/*
 * Turns OpenSSL public keys into the SSH wire blob, the authorized-keys line and PKIX PEM, and
 * builds public-only OpenSSL keys back from SSH parts. The kCurves table is the one place that
 * maps OpenSSL group names to SSH curve names and NIDs, and lookups run through it in both
 * directions, so a curve absent from it fails either way. An RSA blob is the string "ssh-rsa",
 * then mpint e, then mpint n. An ECDSA blob is "ecdsa-sha2-<curve>", the curve name, then the
 * uncompressed point. Key building fills an OSSL_PARAM_BLD that FromParams turns into an EVP_PKEY.
 */
#include "keymanager/ssh_public_key.h"

#include <array>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include "keymanager/ssh_wire.h"
#include "utils/base64.h"

namespace qel::keymanager {
namespace {

// One supported curve, seen under its OpenSSL name, its SSH name and its NID.
struct Curve {
  std::string_view openssl_name;  // OpenSSL's group name
  std::string_view ssh_name;      // the curve's name in SSH
  int nid;
};
// Only these three curves have an SSH form here; any other group name fails in SSHPublicKeyBlob
// and in ECDSAPublicKey.
constexpr std::array<Curve, 3> kCurves{{
    {"prime256v1", "nistp256", NID_X9_62_prime256v1},
    {"secp384r1", "nistp384", NID_secp384r1},
    {"secp521r1", "nistp521", NID_secp521r1},
}};

// Deleters so unique_ptr releases each OpenSSL object with its matching free call on every return
// path.
struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamsFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// Returns the group name (such as "prime256v1"), read into a 64-byte buffer, for comparison with
// kCurves' openssl_name.
Result<std::string> KeyGroupName(EVP_PKEY* key) {
  char name[64] = {};
  size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &len) != 1) {
    return Fail(OpenSSLFailure("cannot read the key's curve"));
  }
  return std::string(name, len);
}

// The public point in uncompressed form, whatever form the key was stored in:
// SSH knows only that one.
Result<std::string> UncompressedPoint(EVP_PKEY* key, int nid) {
  // The first call passes no buffer and only learns the encoded length; the second call fills a
  // buffer of that size.
  size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &len) != 1) {
    return Fail(OpenSSLFailure("cannot read the public point"));
  }
  std::vector<unsigned char> encoded(len);
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), len, &len) != 1) {
    return Fail(OpenSSLFailure("cannot read the public point"));
  }
  // Decoding through an EC_POINT lets a compressed stored encoding be written out again
  // uncompressed; an encoding that does not parse for the curve fails here.
  std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(nid));
  std::unique_ptr<EC_POINT, PointFree> point(group ? EC_POINT_new(group.get()) : nullptr);
  if (!point || EC_POINT_oct2point(group.get(), point.get(), encoded.data(), len, nullptr) != 1) {
    return Fail(OpenSSLFailure("invalid public point"));
  }
  // A null buffer asks only for the size; for P-256 that is 65 bytes: 0x04 followed by two 32-byte
  // coordinates.
  size_t out_len = EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr);
  std::string out(out_len, '\0');
  EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
                     reinterpret_cast<unsigned char*>(out.data()), out_len, nullptr);
  return out;
}

// Builds a key holding only public parts (EVP_PKEY_PUBLIC_KEY selection) from the builder's
// parameters; `type` is "RSA" or "EC".
Result<PkeyPtr> FromParams(const char* type, OSSL_PARAM_BLD* bld) {
  std::unique_ptr<OSSL_PARAM, ParamsFree> params(OSSL_PARAM_BLD_to_param(bld));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return Fail(OpenSSLFailure("cannot build the public key"));
  }
  return PkeyPtr(key);
}

// Reads the bytes as an unsigned big-endian number, so a leading zero byte from an SSH mpint
// changes nothing; returns null on failure.
BnPtr ToBignum(std::string_view magnitude) {
  return BnPtr(BN_bin2bn(reinterpret_cast<const unsigned char*>(magnitude.data()),
                         static_cast<int>(magnitude.size()), nullptr));
}

}  // namespace

Result<std::string> SSHPublicKeyBlob(EVP_PKEY* key) {
  WireWriter w;
  if (IsRSA(key)) {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) != 1) {
      // Either lookup may have allocated before the other failed, so both are freed; BN_free
      // accepts null.
      BN_free(n);
      BN_free(e);
      return Fail(OpenSSLFailure("cannot read the RSA key"));
    }
    // Owners free both numbers after the blob is written; e goes before n, as the ssh-rsa layout
    // requires.
    BnPtr n_owner(n), e_owner(e);
    w.String("ssh-rsa");
    w.Mpint(e);
    w.Mpint(n);
    return w.bytes();
  }
  if (IsECDSA(key)) {
    auto group = QEL_TRY(KeyGroupName(key));
    for (const auto& curve : kCurves) {
      if (curve.openssl_name != group) continue;
      auto point = QEL_TRY(UncompressedPoint(key, curve.nid));
      w.String("ecdsa-sha2-" + std::string(curve.ssh_name));
      w.String(curve.ssh_name);
      w.String(point);
      return w.bytes();
    }
    // The key's group has no entry in kCurves.
    return Fail("ssh: unsupported curve " + group);
  }
  return Fail(std::string("ssh: unsupported key type ") + EVP_PKEY_get0_type_name(key));
}

Result<std::string> AuthorizedKeyLine(EVP_PKEY* key) {
  auto blob = QEL_TRY(SSHPublicKeyBlob(key));
  WireReader r(blob);
  // The blob always begins with the algorithm name that SSHPublicKeyBlob wrote as a
  // length-prefixed string, so this read succeeds.
  auto algorithm = r.String();
  return std::string(*algorithm) + " " + utils::Base64Encode(blob) + "\n";
}

Result<std::string> PKIXPublicKeyPEM(EVP_PKEY* key) {
  auto bio = MemoryWriter();
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) return Fail(OpenSSLFailure("cannot encode public key"));
  return BioContents(bio.get());
}

Result<PkeyPtr> RSAPublicKey(std::string_view e, std::string_view n) {
  BnPtr e_bn = ToBignum(e), n_bn = ToBignum(n);
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  if (!e_bn || !n_bn || !bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n_bn.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e_bn.get()) != 1) {
    return Fail(OpenSSLFailure("cannot build the RSA key"));
  }
  return FromParams("RSA", bld.get());
}

Result<PkeyPtr> ECDSAPublicKey(std::string_view ssh_curve, std::string_view point) {
  for (const auto& curve : kCurves) {
    if (curve.ssh_name != ssh_curve) continue;
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
    // A length of 0 makes OpenSSL measure the name up to its terminator, which exists because the
    // table's views point at string literals.
    if (!bld ||
        OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve.openssl_name.data(), 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1) {
      return Fail(OpenSSLFailure("cannot build the ECDSA key"));
    }
    return FromParams("EC", bld.get());
  }
  // No kCurves entry carries this SSH curve name.
  return Fail("ssh: unsupported curve " + std::string(ssh_curve));
}

}  // namespace qel::keymanager
