// Signed Windows Installer packages for tests: a compound file written through the layer's structured
// storage, its digest computed here from the streams it was made of, and an Authenticode signature
// (PKCS #7 SignedData over SpcIndirectDataContent) made with OpenSSL from a PEM certificate and key,
// such as those tools/gen_package_signing_certs.sh makes. Nothing of the layer's own verifying code is
// used to make them. Real installer packages come from wixl and are signed and verified by osslsigncode,
// the peers whose digest of a package the layer's must match.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "plat/storage.h"

namespace QivPlatTesting {

// A stream of a package: its path below the root, storages separated by '/'.
struct PackageStream {
  std::u16string path;
  std::string bytes;
};

inline const GUID kInstallerPackageClass = {0x000C1084u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A small package of some tables' streams and a nested storage.
inline std::vector<PackageStream> SamplePackageStreams(const std::string& flavour = "A") {
  return {{u"\x4840\x3F7F\x4164\x422F\x4836", "string pool " + flavour},
          {u"\x4840\x3F3F\x4577\x446C\x3B6A\x45E4\x4824", std::string(5000, 'x') + flavour},
          {u"\x05SummaryInformation", "summary " + flavour},
          {u"Binary.Icon", std::string(700, '\x7F')},
          {u"Sub/inner", "nested " + flavour},
          {u"Sub/Deeper/last", std::string(4200, 'q')}};
}

namespace signedpackage_detail {

struct Node {
  bool storage = true;
  std::string bytes;
  std::map<std::u16string, Node> children;
};

inline Node TreeOf(const std::vector<PackageStream>& streams) {
  Node root;
  for (const PackageStream& stream : streams) {
    Node* at = &root;
    std::u16string rest = stream.path;
    for (size_t slash; (slash = rest.find(u'/')) != std::u16string::npos; rest = rest.substr(slash + 1)) {
      at = &at->children[rest.substr(0, slash)];
    }
    Node& leaf = at->children[rest];
    leaf.storage = false;
    leaf.bytes = stream.bytes;
  }
  return root;
}

// UTF-16LE bytes of a name, the order the signature's digest walks a storage in.
inline std::string LittleEndian(const std::u16string& name) {
  std::string bytes;
  for (char16_t unit : name) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

inline void Digest(const Node& node, const GUID& clsid, EVP_MD_CTX* context) {
  std::vector<std::pair<std::string, const Node*>> order;
  for (const auto& [name, child] : node.children) order.emplace_back(LittleEndian(name), &child);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  static const GUID kNone{};
  for (const auto& [name, child] : order) {
    if (child->storage) {
      Digest(*child, kNone, context);
    } else {
      EVP_DigestUpdate(context, child->bytes.data(), child->bytes.size());
    }
  }
  unsigned char raw[16];
  for (int i = 0; i < 4; ++i) raw[i] = static_cast<unsigned char>(clsid.Data1 >> (8 * i));
  raw[4] = static_cast<unsigned char>(clsid.Data2);
  raw[5] = static_cast<unsigned char>(clsid.Data2 >> 8);
  raw[6] = static_cast<unsigned char>(clsid.Data3);
  raw[7] = static_cast<unsigned char>(clsid.Data3 >> 8);
  for (int i = 0; i < 8; ++i) raw[8 + i] = clsid.Data4[i];
  EVP_DigestUpdate(context, raw, sizeof(raw));
}

inline void Write(IStorage* storage, const Node& node) {
  for (const auto& [name, child] : node.children) {
    if (child.storage) {
      IStorage* sub = nullptr;
      if (storage->CreateStorage(name.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &sub) != S_OK) {
        throw std::runtime_error("CreateStorage failed");
      }
      Write(sub, child);
      sub->Release();
    } else {
      IStream* stream = nullptr;
      if (storage->CreateStream(name.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &stream) != S_OK) {
        throw std::runtime_error("CreateStream failed");
      }
      ULONG written = 0;
      if (!child.bytes.empty() && stream->Write(child.bytes.data(), static_cast<ULONG>(child.bytes.size()), &written) != S_OK) {
        throw std::runtime_error("stream Write failed");
      }
      stream->Release();
    }
  }
}

inline std::string Der(unsigned char tag, const std::string& value) {
  std::string out(1, static_cast<char>(tag));
  const size_t size = value.size();
  if (size < 0x80) {
    out.push_back(static_cast<char>(size));
  } else {
    std::string length;
    for (size_t rest = size; rest != 0; rest >>= 8) length.insert(length.begin(), static_cast<char>(rest & 0xFF));
    out.push_back(static_cast<char>(0x80 | length.size()));
    out += length;
  }
  return out + value;
}

inline std::string Oid(const char* dotted) {
  ASN1_OBJECT* object = OBJ_txt2obj(dotted, 1);
  unsigned char* der = nullptr;
  const int size = i2d_ASN1_OBJECT(object, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(size));
  OPENSSL_free(der);
  ASN1_OBJECT_free(object);
  return out;
}

template <class T, class Reader>
T* ReadPem(const std::string& path, Reader reader) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) throw std::runtime_error("cannot open " + path);
  T* value = reader(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (value == nullptr) throw std::runtime_error("cannot read " + path);
  return value;
}

}  // namespace signedpackage_detail

inline const char* kIndirectDataOidText = "1.3.6.1.4.1.311.2.1.4";

// The digest of the package made of these streams, as its signature covers it.
inline std::string PackageDigestOf(const std::vector<PackageStream>& streams, const EVP_MD* md = EVP_sha256(),
                                   const GUID& rootClass = kInstallerPackageClass) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, md, nullptr);
  signedpackage_detail::Digest(signedpackage_detail::TreeOf(streams), rootClass, context);
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context, value, &size);
  EVP_MD_CTX_free(context);
  return std::string(reinterpret_cast<char*>(value), size);
}

// The DER SignedData of an Authenticode signature over digest, made by the certificate and key of
// signerPem/keyPem; the certificates of extraPems travel with it.
inline std::string SignDigest(const std::string& digest, const std::string& signerPem, const std::string& keyPem,
                              const std::vector<std::string>& extraPems = {}, const EVP_MD* md = EVP_sha256()) {
  using namespace signedpackage_detail;
  // SpcIndirectDataContent: SpcSipInfo of the installer's subject interface, then the DigestInfo.
  const std::string sipGuid("\xF1\x10\x0C\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
  const std::string zero = Der(0x02, std::string(1, '\0'));
  const std::string sipInfo = Der(0x30, Der(0x02, "\x01") + Der(0x04, sipGuid) + zero + zero + zero + zero + zero);
  const std::string data = Der(0x30, Oid("1.3.6.1.4.1.311.2.1.30") + sipInfo);
  char algorithm[64];
  OBJ_obj2txt(algorithm, sizeof(algorithm), OBJ_nid2obj(EVP_MD_get_type(md)), 1);
  const std::string value = data + Der(0x30, Der(0x30, Oid(algorithm) + Der(0x05, "")) + Der(0x04, digest));
  const std::string content = Der(0x30, value);

  X509* signer = ReadPem<X509>(signerPem, PEM_read_X509);
  EVP_PKEY* key = ReadPem<EVP_PKEY>(keyPem, PEM_read_PrivateKey);
  PKCS7* p7 = PKCS7_new();
  PKCS7_set_type(p7, NID_pkcs7_signed);
  PKCS7_SIGNER_INFO* info = PKCS7_add_signature(p7, signer, key, md);
  if (info == nullptr) throw std::runtime_error("PKCS7_add_signature failed");
  PKCS7_add_signed_attribute(info, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_txt2obj(kIndirectDataOidText, 1));
  PKCS7_add_certificate(p7, signer);
  for (const std::string& pem : extraPems) {
    X509* extra = ReadPem<X509>(pem, PEM_read_X509);
    PKCS7_add_certificate(p7, extra);
    X509_free(extra);
  }
  // The signed digest covers the content's value without its tag and length.
  PKCS7_content_new(p7, NID_pkcs7_data);
  BIO* bio = PKCS7_dataInit(p7, nullptr);
  BIO_write(bio, value.data(), static_cast<int>(value.size()));
  if (bio == nullptr || PKCS7_dataFinal(p7, bio) != 1) throw std::runtime_error("PKCS7_dataFinal failed");
  BIO_free_all(bio);
  PKCS7* inner = PKCS7_new();
  ASN1_OBJECT_free(inner->type);
  inner->type = OBJ_txt2obj(kIndirectDataOidText, 1);
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(content.data());
  inner->d.other = d2i_ASN1_TYPE(nullptr, &cursor, static_cast<long>(content.size()));
  if (inner->d.other == nullptr || PKCS7_set_content(p7, inner) != 1) throw std::runtime_error("PKCS7_set_content failed");
  unsigned char* der = nullptr;
  const int size = i2d_PKCS7(p7, &der);
  if (size <= 0) throw std::runtime_error("i2d_PKCS7 failed");
  std::string blob(reinterpret_cast<char*>(der), static_cast<size_t>(size));
  OPENSSL_free(der);
  PKCS7_free(p7);
  EVP_PKEY_free(key);
  X509_free(signer);
  ERR_clear_error();
  return blob;
}

inline std::u16string WideOf(const std::string& host) { return std::u16string(host.begin(), host.end()); }

// Writes the package of streams at the host path, with the signature blob when it is not empty.
inline void WritePackage(const std::string& host, const std::vector<PackageStream>& streams, const std::string& signature,
                         const GUID& rootClass = kInstallerPackageClass) {
  std::vector<PackageStream> all = streams;
  if (!signature.empty()) all.push_back({u"\x05" u"DigitalSignature", signature});
  IStorage* root = nullptr;
  if (StgCreateDocfile(WideOf(host).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root) != S_OK) {
    throw std::runtime_error("StgCreateDocfile failed for " + host);
  }
  root->SetClass(rootClass);
  signedpackage_detail::Write(root, signedpackage_detail::TreeOf(all));
  root->Commit(0);
  root->Release();
}

// The ways a test package is made.
enum class PackageForm { kSigned, kUnsigned, kTamperedStream };

// A package at host signed by the certificate NAME.pem/NAME.key of certDir (the authority ca.pem
// travelling with it); a tampered one has one stream changed after signing.
inline void WriteSignedPackage(const std::string& host, const std::string& certDir, const std::string& name,
                               PackageForm form = PackageForm::kSigned, const std::string& flavour = "A") {
  std::vector<PackageStream> streams = SamplePackageStreams(flavour);
  std::string signature;
  if (form != PackageForm::kUnsigned) {
    signature = SignDigest(PackageDigestOf(streams), certDir + "/" + name + ".pem", certDir + "/" + name + ".key");
  }
  if (form == PackageForm::kTamperedStream) streams[4].bytes[0] ^= 1;
  WritePackage(host, streams, signature);
}

// A real installer package at host, built by wixl from a small product whose files are a text with
// marker in it and, when payloadBytes is not 0, a file of that many bytes that do not compress.
inline void WriteWixlPackage(const std::string& host, const std::string& marker, size_t payloadBytes = 0) {
  const std::string work = host + ".wxsdir";
  std::string removeWork = "rm -rf '" + work + "'";
  if (std::system(("mkdir -p '" + work + "'").c_str()) != 0) throw std::runtime_error("cannot make " + work);
  std::ofstream(work + "/readme.txt") << "readme " << marker << "\n";
  std::string payloadEntry;
  if (payloadBytes != 0) {
    std::string bytes(payloadBytes, '\0');
    unsigned long long state = 0x9E3779B97F4A7C15ull;
    for (char& byte : bytes) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      byte = static_cast<char>(state >> 24);
    }
    std::ofstream(work + "/payload.bin", std::ios::binary) << bytes;
    payloadEntry = "<Component Id='Payload' Guid='1B2C3D4E-5F60-4718-8293-A4B5C6D7E8FA'>"
                   "<File Id='PayloadFile' Name='payload.bin' Source='payload.bin'/></Component>";
  }
  std::ofstream(work + "/package.wxs")
      << "<?xml version='1.0' encoding='utf-8'?>\n"
         "<Wix xmlns='http://schemas.microsoft.com/wix/2006/wi'>"
         "<Product Id='*' Name='Qiv Test Package' Language='1033' Version='1.0.0' Manufacturer='Qiv Test Maker'"
         " UpgradeCode='8C4B1F7E-2D55-4C3B-9A0E-6F1D2B3C4A5E'>"
         "<Package InstallerVersion='200' Compressed='yes' Comments='"
      << marker
      << "'/><Media Id='1' Cabinet='files.cab' EmbedCab='yes'/>"
         "<Directory Id='TARGETDIR' Name='SourceDir'><Directory Id='ProgramFilesFolder'>"
         "<Directory Id='INSTALLDIR' Name='QivTest'>"
         "<Component Id='Readme' Guid='1B2C3D4E-5F60-4718-8293-A4B5C6D7E8F9'>"
         "<File Id='ReadmeFile' Name='readme.txt' Source='readme.txt'/></Component>"
      << payloadEntry
      << "</Directory></Directory></Directory>"
         "<Feature Id='Main' Level='1'><ComponentRef Id='Readme'/>"
      << (payloadBytes != 0 ? "<ComponentRef Id='Payload'/>" : "") << "</Feature></Product></Wix>\n";
  const int built = std::system(("cd '" + work + "' && wixl -o '" + host + "' package.wxs >/dev/null 2>&1").c_str());
  if (std::system(removeWork.c_str()) != 0 || built != 0) throw std::runtime_error("wixl failed for " + host);
}

// Signs the package in with osslsigncode by the certificate NAME.pem/NAME.key of certDir into out;
// extended adds the signature of the elements' metadata ("\x05MsiDigitalSignatureEx").
inline void OsslSignPackage(const std::string& in, const std::string& out, const std::string& certDir,
                            const std::string& name, const std::string& hash = "sha256", bool extended = false) {
  const std::string command = "osslsigncode sign " + std::string(extended ? "-add-msi-dse " : "") + "-h " + hash + " -certs '" + certDir + "/" + name + ".pem' -key '" +
                              certDir + "/" + name + ".key' -in '" + in + "' -out '" + out + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("osslsigncode sign failed for " + in);
}

// Whether osslsigncode verify accepts the package with the authority ca.pem of certDir and its CRL
// (crls/ca.crl, handed over as PEM); calculated, when asked for, gets the digest it computed (hex).
inline bool OsslVerifyPackage(const std::string& path, const std::string& certDir, std::string* calculated = nullptr) {
  const std::string crl = certDir + "/ca.crl.pem";
  if (std::system(("test -s '" + crl + "' || openssl crl -inform DER -in '" + certDir + "/crls/ca.crl' -out '" + crl + "'").c_str()) != 0) {
    throw std::runtime_error("openssl crl failed");
  }
  const std::string report = path + ".verify";
  const int status = std::system(("osslsigncode verify -CAfile '" + certDir + "/ca.pem' -CRLfile '" + crl + "' -in '" + path +
                                  "' > '" + report + "' 2>&1").c_str());
  std::ifstream in(report);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(report.c_str());
  if (calculated != nullptr) {
    calculated->clear();
    const std::string label = "Calculated DigitalSignature";
    const size_t at = text.find(label);
    if (at != std::string::npos) {
      size_t from = text.find(':', at);
      from = from == std::string::npos ? text.size() : text.find_first_not_of(' ', from + 1);
      while (from < text.size() && std::isxdigit(static_cast<unsigned char>(text[from])) != 0) calculated->push_back(text[from++]);
    }
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Changes every copy of marker in the file at host, which lies in the package's streams, after it
// was signed.
inline void TamperPackage(const std::string& host, const std::string& marker) {
  std::string bytes;
  {
    std::ifstream in(host, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  size_t changed = 0;
  for (size_t at = bytes.find(marker); at != std::string::npos; at = bytes.find(marker, at + 1), ++changed) bytes[at] ^= 0x20;
  if (changed == 0) throw std::runtime_error("marker not found in " + host);
  std::ofstream(host, std::ios::binary | std::ios::trunc) << bytes;
}

// The forms of a real test package: signed by osslsigncode, unsigned as wixl made it, or signed and
// then changed.
inline void WriteRealSignedPackage(const std::string& host, const std::string& certDir, const std::string& name,
                                   PackageForm form = PackageForm::kSigned, const std::string& marker = "QivMarkerText") {
  if (form == PackageForm::kUnsigned) {
    WriteWixlPackage(host, marker);
    return;
  }
  WriteWixlPackage(host + ".unsigned", marker);
  OsslSignPackage(host + ".unsigned", host, certDir, name);
  std::remove((host + ".unsigned").c_str());
  if (form == PackageForm::kTamperedStream) TamperPackage(host, marker);
}

}  // namespace QivPlatTesting
