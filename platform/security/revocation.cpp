// Revocation of one certificate: OCSP (the responder of the authority information access) first, then
// the CRLs of its distribution points, fetched over plain http with libcurl; a CRL of the configured
// directory (QIVPLAT_CRL_DIR) comes before both. A revocation answer is
// believed only when its issuer's signature holds (for OCSP: the issuer or a responder it delegated).
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <string>
#include <vector>

#include "plat/wincrypt.h"
#include "security/cert_internal.h"

namespace QivPlatCert {

namespace {

// No revocation answer is larger than this; a longer one is cut off and refused.
constexpr size_t kMaxAnswer = 4 * 1024 * 1024;

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t length = size * count;
  if (body->size() + length > kMaxAnswer) return 0;
  body->append(data, length);
  return length;
}

// The answer of one URL: false when it could not be had (refused, no 200, time-out).
bool Fetch(const std::string& url, const std::string* post, DWORD timeoutMs, std::string* body) {
  if (url.compare(0, 7, "http://") != 0 || timeoutMs == 0) return false;
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return false;
  curl_slist* headers = nullptr;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
  // The system's proxies are not asked: a revocation server is reached directly, as the chain engine does.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  if (post != nullptr) {
    headers = curl_slist_append(headers, "Content-Type: application/ocsp-request");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, post->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(post->size()));
  }
  CURLcode result = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return result == CURLE_OK && status == 200;
}

struct Clock {
  DWORD perUrl;
  int64_t* budget;
  DWORD Next() const { return *budget <= 0 ? 0 : static_cast<DWORD>(std::min<int64_t>(perUrl, *budget)); }
  template <class Work>
  bool Run(Work work) {
    auto began = std::chrono::steady_clock::now();
    bool done = work(Next());
    if (*budget != INT64_MAX) {
      *budget -= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    }
    return done;
  }
};

enum class Answer { kNone, kGood, kRevoked, kUnknown };

Answer AskOcsp(X509* certificate, X509* issuer, X509_STORE* roots, const std::string& url, Clock& clock) {
  OCSP_CERTID* id = OCSP_cert_to_id(nullptr, certificate, issuer);
  OCSP_REQUEST* request = OCSP_REQUEST_new();
  Answer answer = Answer::kNone;
  std::string body;
  if (id != nullptr && request != nullptr && OCSP_request_add0_id(request, id) != nullptr) {
    OCSP_CERTID* kept = OCSP_CERTID_dup(id);
    id = nullptr;
    unsigned char* der = nullptr;
    int length = i2d_OCSP_REQUEST(request, &der);
    std::string post = length > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length)) : std::string();
    OPENSSL_free(der);
    if (kept != nullptr && !post.empty() &&
        clock.Run([&](DWORD timeout) { return Fetch(url, &post, timeout, &body); })) {
      const unsigned char* cursor = reinterpret_cast<const unsigned char*>(body.data());
      OCSP_RESPONSE* response = d2i_OCSP_RESPONSE(nullptr, &cursor, static_cast<long>(body.size()));
      OCSP_BASICRESP* basic = response != nullptr && OCSP_response_status(response) == OCSP_RESPONSE_STATUS_SUCCESSFUL
                                  ? OCSP_response_get1_basic(response)
                                  : nullptr;
      STACK_OF(X509)* signers = sk_X509_new_null();
      if (basic != nullptr && signers != nullptr && sk_X509_push(signers, issuer) > 0 &&
          OCSP_basic_verify(basic, signers, roots, OCSP_TRUSTOTHER) == 1) {
        int status = -1, reason = 0;
        ASN1_GENERALIZEDTIME *revoked = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
        if (OCSP_resp_find_status(basic, kept, &status, &reason, &revoked, &thisUpdate, &nextUpdate) == 1 &&
            OCSP_check_validity(thisUpdate, nextUpdate, 300, -1) == 1) {
          answer = status == V_OCSP_CERTSTATUS_GOOD      ? Answer::kGood
                   : status == V_OCSP_CERTSTATUS_REVOKED ? Answer::kRevoked
                                                         : Answer::kUnknown;
        } else {
          answer = Answer::kUnknown;
        }
      } else {
        answer = Answer::kUnknown;
      }
      sk_X509_free(signers);  // the issuer stays the caller's
      OCSP_BASICRESP_free(basic);
      OCSP_RESPONSE_free(response);
    }
    OCSP_CERTID_free(kept);
  }
  OCSP_CERTID_free(id);
  OCSP_REQUEST_free(request);
  ERR_clear_error();
  return answer;
}

// What the CRL in body (DER or PEM) says of certificate: kNone when it is no CRL of issuer or its
// signature fails, kUnknown when it is out of date.
Answer JudgeCrl(X509* certificate, X509* issuer, const std::string& body) {
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(body.data());
  X509_CRL* crl = d2i_X509_CRL(nullptr, &cursor, static_cast<long>(body.size()));
  if (crl == nullptr) {
    BIO* text = BIO_new_mem_buf(body.data(), static_cast<int>(body.size()));
    crl = text != nullptr ? PEM_read_bio_X509_CRL(text, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(text);
  }
  Answer answer = Answer::kNone;
  EVP_PKEY* key = X509_get0_pubkey(issuer);
  if (crl != nullptr && key != nullptr && X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) == 0 &&
      X509_CRL_verify(crl, key) == 1) {
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
    if (next != nullptr && X509_cmp_current_time(next) < 0) {
      answer = Answer::kUnknown;  // out of date
    } else {
      X509_REVOKED* entry = nullptr;
      answer = X509_CRL_get0_by_cert(crl, &entry, certificate) == 1 ? Answer::kRevoked : Answer::kGood;
    }
  }
  X509_CRL_free(crl);
  ERR_clear_error();
  return answer;
}

Answer AskCrl(X509* certificate, X509* issuer, const std::string& url, Clock& clock) {
  std::string body;
  if (!clock.Run([&](DWORD timeout) { return Fetch(url, nullptr, timeout, &body); })) return Answer::kNone;
  const Answer answer = JudgeCrl(certificate, issuer, body);
  return answer == Answer::kNone ? Answer::kUnknown : answer;
}

// The CRLs of the directory QIVPLAT_CRL_DIR, where a machine without network keeps its authorities'
// lists: the first current one of issuer answers. Only regular files are read, each up to kMaxAnswer.
Answer AskCrlDirectory(X509* certificate, X509* issuer) {
  const char* named = std::getenv("QIVPLAT_CRL_DIR");
  if (named == nullptr || named[0] == 0) return Answer::kNone;
  DIR* directory = opendir(named);
  if (directory == nullptr) return Answer::kNone;
  Answer found = Answer::kNone;
  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = openat(dirfd(directory), entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat facts {};
    std::string body;
    if (fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_size > 0 &&
        static_cast<uint64_t>(facts.st_size) <= kMaxAnswer) {
      body.resize(static_cast<size_t>(facts.st_size));
      size_t done = 0;
      while (done < body.size()) {
        const ssize_t got = read(fd, body.data() + done, body.size() - done);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
      }
      body.resize(done);
    }
    close(fd);
    if (body.empty()) continue;
    const Answer answer = JudgeCrl(certificate, issuer, body);
    if (answer == Answer::kRevoked || answer == Answer::kGood) {
      found = answer;
      if (answer == Answer::kRevoked) break;
    } else if (answer == Answer::kUnknown && found == Answer::kNone) {
      found = Answer::kUnknown;
    }
  }
  closedir(directory);
  return found;
}

std::vector<std::string> OcspUrls(X509* certificate) {
  std::vector<std::string> urls;
  STACK_OF(OPENSSL_STRING)* found = X509_get1_ocsp(certificate);
  for (int i = 0; i < sk_OPENSSL_STRING_num(found); ++i) urls.push_back(sk_OPENSSL_STRING_value(found, i));
  X509_email_free(found);
  return urls;
}

std::vector<std::string> CrlUrls(X509* certificate) {
  std::vector<std::string> urls;
  auto* points = static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr));
  for (int i = 0; i < sk_DIST_POINT_num(points); ++i) {
    DIST_POINT* point = sk_DIST_POINT_value(points, i);
    if (point->distpoint == nullptr || point->distpoint->type != 0) continue;
    GENERAL_NAMES* names = point->distpoint->name.fullname;
    for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
      GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
      if (name->type != GEN_URI) continue;
      const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
      urls.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)), static_cast<size_t>(ASN1_STRING_length(uri)));
    }
  }
  CRL_DIST_POINTS_free(points);
  ERR_clear_error();
  return urls;
}

}  // namespace

DWORD CheckRevocation(X509* certificate, X509* issuer, X509_STORE* roots, DWORD perUrlMs, int64_t* budgetMs) {
  // A list of the configured directory is believed before anything on the network.
  const Answer local = AskCrlDirectory(certificate, issuer);
  if (local == Answer::kRevoked) return CERT_TRUST_IS_REVOKED;
  if (local == Answer::kGood) return 0;
  std::vector<std::string> ocsp = OcspUrls(certificate), crls = CrlUrls(certificate);
  if (ocsp.empty() && crls.empty()) return CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
  Clock clock{perUrlMs, budgetMs};
  for (const std::string& url : ocsp) {
    Answer answer = AskOcsp(certificate, issuer, roots, url, clock);
    if (answer == Answer::kRevoked) return CERT_TRUST_IS_REVOKED;
    if (answer == Answer::kGood) return 0;
  }
  for (const std::string& url : crls) {
    Answer answer = AskCrl(certificate, issuer, url, clock);
    if (answer == Answer::kRevoked) return CERT_TRUST_IS_REVOKED;
    if (answer == Answer::kGood) return 0;
  }
  // Every place named was unreachable or gave no usable answer.
  return CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
}

}  // namespace QivPlatCert
