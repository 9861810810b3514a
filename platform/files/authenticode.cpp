// Reading an Authenticode signature blob and digesting a package the way its signature covers it.
#include "files/authenticode.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>

namespace QivPlatInternal {

namespace {

// SPC_INDIRECT_DATA: the content type of an Authenticode signature.
constexpr const char* kIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";

// Builds the expected object for each call, from dotted digits only, and frees it again. A null
// object, or a failure to build the expected one, counts as not equal.
bool IsIndirectData(const ASN1_OBJECT* object) {
  ASN1_OBJECT* expected = OBJ_txt2obj(kIndirectDataOid, 1);
  const bool same = expected != nullptr && object != nullptr && OBJ_cmp(object, expected) == 0;
  ASN1_OBJECT_free(expected);
  return same;
}

// The header of the DER element at *cursor (size bytes left): true for a definite-length constructed
// universal SEQUENCE whose value lies within the bytes; *cursor then points at its value.
bool EnterSequence(const unsigned char** cursor, long size, long* length) {
  int tag = 0, cls = 0;
  const unsigned char* start = *cursor;
  // ASN1_get_object moves the cursor past the header, sets 0x80 on an error and adds a low bit for
  // an indefinite length. Comparing the rest for equality with V_ASN1_CONSTRUCTED therefore
  // refuses indefinite lengths as well as primitive elements.
  const int kind = ASN1_get_object(cursor, length, &tag, &cls, size);
  if ((kind & 0x80) != 0 || kind != V_ASN1_CONSTRUCTED || tag != V_ASN1_SEQUENCE || cls != V_ASN1_UNIVERSAL) return false;
  // Header and value together must fit: a 2-byte header with a length of 3 needs a size of at
  // least 5.
  return *length >= 0 && (*cursor - start) + *length <= size;
}

// The list of accepted algorithms, for the package digest and the signer's digest alike. Anything
// else gives null, which Parse takes as a reason to refuse the signature.
const EVP_MD* KnownDigest(const ASN1_OBJECT* algorithm) {
  switch (OBJ_obj2nid(algorithm)) {
    case NID_sha1: return EVP_sha1();
    case NID_sha256: return EVP_sha256();
    case NID_sha384: return EVP_sha384();
    case NID_sha512: return EVP_sha512();
    default: return nullptr;
  }
}

// Name order of the digest: the UTF-16LE bytes compared one by one, a prefix first.
bool NameBytesBefore(const CompoundNode* a, const CompoundNode* b) {
  const size_t common = std::min(a->name.size(), b->name.size());
  for (size_t i = 0; i < common; ++i) {
    const char16_t x = a->name[i], y = b->name[i];
    // The low byte counts first, so this is not the order of the code units: U+0100 (bytes 00 01)
    // comes before U+0041 (bytes 41 00). Another order would change the digest of the same
    // package.
    if ((x & 0xFF) != (y & 0xFF)) return (x & 0xFF) < (y & 0xFF);
    if ((x >> 8) != (y >> 8)) return (x >> 8) < (y >> 8);
  }
  return a->name.size() < b->name.size();
}

// Feeds the data of the streams into the running digest, going down into each sub-storage at its
// place in name order, and closes each storage with its class id. Names, sizes and times are not
// part of it; DigestMetadata covers those.
bool DigestStorage(const CompoundNode& storage, EVP_MD_CTX* context, bool root, int depth) {
  // Bounds the recursion. A package nested too deeply fails as a whole; it does not get a digest
  // of only a part.
  if (depth > kMaxPackageDepth) return false;
  std::vector<const CompoundNode*> order;
  order.reserve(storage.children.size());
  for (const std::shared_ptr<CompoundNode>& child : storage.children) {
    if (child == nullptr || child->removed) continue;
    // The signature cannot cover the streams that hold it. Only the root's are left out: a stream
    // of the same name further down is digested like any other.
    if (root && (child->name == kSignatureStream || child->name == kSignatureExStream)) continue;
    order.push_back(child.get());
  }
  std::sort(order.begin(), order.end(), NameBytesBefore);
  for (const CompoundNode* node : order) {
    if (node->storage) {
      if (!DigestStorage(*node, context, false, depth + 1)) return false;
    } else if (!node->data.empty() && EVP_DigestUpdate(context, node->data.data(), node->data.size()) != 1) {
      return false;
    }
  }
  // The class id follows the elements, so the root's comes last. Its first three fields go in low
  // byte first: a Data1 of 0x01020304 gives 04 03 02 01. An empty storage still adds these 16
  // bytes.
  const GUID& id = storage.clsid;
  const unsigned char clsid[16] = {static_cast<unsigned char>(id.Data1), static_cast<unsigned char>(id.Data1 >> 8),
                                   static_cast<unsigned char>(id.Data1 >> 16), static_cast<unsigned char>(id.Data1 >> 24),
                                   static_cast<unsigned char>(id.Data2), static_cast<unsigned char>(id.Data2 >> 8),
                                   static_cast<unsigned char>(id.Data3), static_cast<unsigned char>(id.Data3 >> 8),
                                   id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3],
                                   id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]};
  return EVP_DigestUpdate(context, clsid, sizeof(clsid)) == 1;
}

// Writes the low bytes of the value, lowest first: 0x0102 in 2 bytes gives 02 01. The caller
// provides the room.
void PutLittle(unsigned char* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void ClassBytes(const GUID& id, unsigned char* out) {
  PutLittle(out, id.Data1, 4);
  PutLittle(out + 4, id.Data2, 2);
  PutLittle(out + 6, id.Data3, 2);
  std::copy(id.Data4, id.Data4 + 8, out + 8);
}

// What the extended form digests of one element: its name (not the root's), a storage's class or a
// stream's size, its state bits, and the times of all but the root.
bool DigestMetadata(const CompoundNode& node, EVP_MD_CTX* context, bool root) {
  std::vector<unsigned char> bytes;
  if (!root) {
    for (char16_t unit : node.name) {
      bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
      bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
  }
  // Room for the largest case, a storage below the root: class id, state bits and two times, 36
  // bytes. A stream fills 24 and the root 20.
  unsigned char fixed[16 + 4 + 8 + 8];
  size_t size = 0;
  if (node.storage) {
    ClassBytes(node.clsid, fixed);
    size = 16;
  } else {
    PutLittle(fixed, node.data.size(), 4);
    size = 4;
  }
  PutLittle(fixed + size, node.stateBits, 4);
  size += 4;
  if (!root) {
    PutLittle(fixed + size, node.creationTime, 8);
    PutLittle(fixed + size + 8, node.modifiedTime, 8);
    size += 16;
  }
  // Only the filled part may be added; the rest of the array is uninitialised and would make the
  // digest differ from run to run.
  bytes.insert(bytes.end(), fixed, fixed + size);
  return EVP_DigestUpdate(context, bytes.data(), bytes.size()) == 1;
}

// The storage's own metadata, then its elements' in the order of the streams' digest.
bool DigestStorageMetadata(const CompoundNode& storage, EVP_MD_CTX* context, bool root, int depth) {
  // Here the storage comes before its elements, while DigestStorage adds the class id after them.
  // A sub-storage digests its own metadata on entry, so the loop below must not do it a second
  // time.
  if (depth > kMaxPackageDepth || !DigestMetadata(storage, context, root)) return false;
  std::vector<const CompoundNode*> order;
  order.reserve(storage.children.size());
  for (const std::shared_ptr<CompoundNode>& child : storage.children) {
    if (child == nullptr || child->removed) continue;
    if (root && (child->name == kSignatureStream || child->name == kSignatureExStream)) continue;
    order.push_back(child.get());
  }
  std::sort(order.begin(), order.end(), NameBytesBefore);
  for (const CompoundNode* node : order) {
    const bool ok = node->storage ? DigestStorageMetadata(*node, context, false, depth + 1) : DigestMetadata(*node, context, false);
    if (!ok) return false;
  }
  return true;
}

// Takes over the context and frees it on every path, also when it is null or an earlier step
// failed, so callers must not use it afterwards. The output is written only on success. Clearing
// OpenSSL's error queue keeps old errors from being taken for those of a later call on this
// thread.
bool FinishDigest(EVP_MD_CTX* context, bool ok, std::vector<unsigned char>& out) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(context, value, &length) == 1;
  if (ok) out.assign(value, value + length);
  EVP_MD_CTX_free(context);
  ERR_clear_error();
  return ok;
}

}  // namespace

AuthenticodeSignature::~AuthenticodeSignature() { PKCS7_free(p7_); }

// Fills the object or leaves it empty. It works inwards: the PKCS #7 structure, its indirect data
// content, the package digest inside that, then the single signer and its certificate. Each step
// runs only if those before it held. An object that already holds a signature refuses another.
// Success says that the structure is right, not that the signature verifies.
bool AuthenticodeSignature::Parse(const unsigned char* bytes, size_t size) {
  if (p7_ != nullptr || bytes == nullptr || size == 0 || size > kMaxSignatureBlob) return false;
  const unsigned char* cursor = bytes;
  p7_ = d2i_PKCS7(nullptr, &cursor, static_cast<long>(size));
  // d2i_PKCS7 leaves the cursor behind what it read, so bytes after the structure make the blob
  // invalid. The null test has to come first, as the later ones look inside the structure.
  bool ok = p7_ != nullptr && cursor == bytes + size && PKCS7_type_is_signed(p7_) && p7_->d.sign != nullptr;
  // The signed content: SpcIndirectDataContent, a SEQUENCE of its data (skipped) and a DigestInfo.
  PKCS7* inner = ok ? p7_->d.sign->contents : nullptr;
  ok = inner != nullptr && IsIndirectData(inner->type) && inner->d.other != nullptr &&
       inner->d.other->type == V_ASN1_SEQUENCE && inner->d.other->value.sequence != nullptr;
  if (ok) {
    const ASN1_STRING* whole = inner->d.other->value.sequence;
    const unsigned char* at = ASN1_STRING_get0_data(whole);
    const long wholeSize = ASN1_STRING_length(whole);
    long length = 0;
    ok = EnterSequence(&at, wholeSize, &length) && at + length == ASN1_STRING_get0_data(whole) + wholeSize;
    // Keeps the value without the tag and length of the outer SEQUENCE, because PKCS #7 digests
    // the content in that form. SignerSignatureHolds feeds exactly these bytes.
    if (ok) content_.assign(at, at + length);
    const unsigned char* end = at + length;
    long dataLength = 0;
    const unsigned char* data = at;
    ok = ok && EnterSequence(&data, end - at, &dataLength);
    X509_SIG* digestInfo = nullptr;
    if (ok) {
      const unsigned char* next = data + dataLength;
      digestInfo = d2i_X509_SIG(nullptr, &next, end - (data + dataLength));
      // The DigestInfo must be the last element and end exactly where the SEQUENCE ends.
      ok = digestInfo != nullptr && next == end;
    }
    if (ok) {
      const X509_ALGOR* algorithm = nullptr;
      const ASN1_OCTET_STRING* value = nullptr;
      X509_SIG_get0(digestInfo, &algorithm, &value);
      const ASN1_OBJECT* object = nullptr;
      X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
      digestMd_ = KnownDigest(object);
      // The digest must have the size its algorithm gives, 32 bytes for SHA-256. The bytes are
      // then copied, since value belongs to digestInfo, which is freed below.
      ok = digestMd_ != nullptr && value != nullptr && ASN1_STRING_length(value) == EVP_MD_get_size(digestMd_);
      if (ok) digest_.assign(ASN1_STRING_get0_data(value), ASN1_STRING_get0_data(value) + ASN1_STRING_length(value));
    }
    X509_SIG_free(digestInfo);
  }
  // One signer, with signed attributes naming the content type and its digest.
  STACK_OF(PKCS7_SIGNER_INFO)* infos = ok ? PKCS7_get_signer_info(p7_) : nullptr;
  PKCS7_SIGNER_INFO* info = infos != nullptr && sk_PKCS7_SIGNER_INFO_num(infos) == 1 ? sk_PKCS7_SIGNER_INFO_value(infos, 0) : nullptr;
  // Signed attributes are required because the signature then covers them, and they in turn carry
  // the digest of the content. A missing attribute list counts as -1 and is refused too.
  ok = info != nullptr && info->digest_alg != nullptr && KnownDigest(info->digest_alg->algorithm) != nullptr &&
       sk_X509_ATTRIBUTE_num(info->auth_attr) > 0 && PKCS7_digest_from_attributes(info->auth_attr) != nullptr;
  if (ok) {
    ASN1_TYPE* type = PKCS7_get_signed_attribute(info, NID_pkcs9_contentType);
    ok = type != nullptr && type->type == V_ASN1_OBJECT && IsIndirectData(type->value.object);
  }
  if (ok) {
    // The returned stack is new but its certificates belong to p7_, so only the stack is freed.
    // signer_ is likewise borrowed: it lasts as long as p7_ and is never freed by itself.
    STACK_OF(X509)* signers = PKCS7_get0_signers(p7_, nullptr, 0);
    signer_ = sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
    sk_X509_free(signers);
    ok = signer_ != nullptr;
  }
  ERR_clear_error();
  // Undoes every field filled on the way, so that a refused blob leaves nothing behind and Parse
  // may be called again.
  if (!ok) {
    PKCS7_free(p7_);
    p7_ = nullptr;
    signer_ = nullptr;
    digestMd_ = nullptr;
    digest_.clear();
    content_.clear();
  }
  return ok;
}

// Passes the content through a digesting BIO into a null sink, then lets PKCS7_signatureVerify
// compare the result with the signed digest attribute and check the signature over the attributes
// with the signer's key. It does not judge the certificate, nor compare the package with the
// digest in the signature. The unchecked access to signer 0 relies on Parse having accepted
// exactly one.
bool AuthenticodeSignature::SignerSignatureHolds() const {
  if (p7_ == nullptr || signer_ == nullptr) return false;
  PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7_), 0);
  const EVP_MD* md = KnownDigest(info->digest_alg->algorithm);
  BIO* digesting = BIO_new(BIO_f_md());
  BIO* sink = BIO_new(BIO_s_null());
  bool holds = false;
  if (digesting != nullptr && sink != nullptr && BIO_set_md(digesting, md) == 1) {
    BIO_push(digesting, sink);
    // Once pushed, the sink belongs to the chain and BIO_free_all frees both. Clearing the pointer
    // prevents a second free, while a sink that was never pushed is still freed below.
    sink = nullptr;
    holds = BIO_write(digesting, content_.data(), static_cast<int>(content_.size())) == static_cast<int>(content_.size()) &&
            PKCS7_signatureVerify(digesting, p7_, info, signer_) == 1;
  }
  BIO_free_all(digesting);
  BIO_free(sink);
  ERR_clear_error();
  return holds;
}

// The stack stays owned by this object, so callers must neither free it nor use it after the
// object is gone. It is null until Parse has succeeded.
STACK_OF(X509) * AuthenticodeSignature::certificates() const {
  return p7_ != nullptr && p7_->d.sign != nullptr ? p7_->d.sign->cert : nullptr;
}

// When a metadata digest is given, its bytes go in before the streams, which ties names, sizes and
// times into the result. A null algorithm or any failing step returns false with the output empty.
bool PackageDigest(const CompoundNode& root, const EVP_MD* md, std::vector<unsigned char>& out,
                   const std::vector<unsigned char>* metadataDigest) {
  out.clear();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool ok = context != nullptr && md != nullptr && EVP_DigestInit_ex(context, md, nullptr) == 1;
  if (ok && metadataDigest != nullptr) ok = EVP_DigestUpdate(context, metadataDigest->data(), metadataDigest->size()) == 1;
  return FinishDigest(context, ok && DigestStorage(root, context, true, 0), out);
}

// Gives the value that PackageDigest accepts as its metadata digest, so for the extended form this
// has to run first.
bool PackageMetadataDigest(const CompoundNode& root, const EVP_MD* md, std::vector<unsigned char>& out) {
  out.clear();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool ok = context != nullptr && md != nullptr && EVP_DigestInit_ex(context, md, nullptr) == 1;
  return FinishDigest(context, ok && DigestStorageMetadata(root, context, true, 0), out);
}

}  // namespace QivPlatInternal
