// A certificate authority and a server certificate made with OpenSSL at test
// time, so no key is ever committed.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "gateway_double.hpp"
#include "openssl_handles.hpp"

namespace vantrel::testing {
namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "test certificate authority: %s\n", what);
        std::abort();
    }
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    require(key != nullptr, "cannot make a key");
    return key;
}

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1, "cannot add an extension");
    X509_EXTENSION_free(extension);
}

Certificate new_certificate(const char* common_name, long serial, EVP_PKEY* key) {
    Certificate certificate(X509_new());
    require(certificate != nullptr, "cannot make a certificate");
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                               -1, -1, 0);
    X509_set_pubkey(certificate.get(), key);
    return certificate;
}

template <typename Write>
std::string to_pem(Write write) {
    Bio bio(BIO_new(BIO_s_mem()));
    require(bio != nullptr && write(bio.get()) == 1, "cannot write PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TestCertificateAuthority make_test_certificate_authority() {
    const Key authority_key = new_key();
    const Certificate authority = new_certificate("Vantrel Engine test authority", 1, authority_key.get());
    require(X509_set_issuer_name(authority.get(), X509_get_subject_name(authority.get())) == 1, "issuer");
    add_extension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
    require(X509_sign(authority.get(), authority_key.get(), EVP_sha256()) > 0, "cannot sign the authority");

    const Key server_key = new_key();
    const Certificate server = new_certificate("127.0.0.1", 2, server_key.get());
    require(X509_set_issuer_name(server.get(), X509_get_subject_name(authority.get())) == 1, "issuer");
    add_extension(server.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(server.get(), authority.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(server.get(), authority.get(), NID_ext_key_usage, "serverAuth");
    add_extension(server.get(), authority.get(), NID_authority_key_identifier, "keyid");
    require(X509_sign(server.get(), authority_key.get(), EVP_sha256()) > 0,
            "cannot sign the server certificate");

    TestCertificateAuthority made;
    made.authority_pem = to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, authority.get()); });
    made.server_certificate_pem = to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); });
    made.server_key_pem = to_pem([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    char entry[32];
    std::snprintf(entry, sizeof entry, "%08lx.0", X509_subject_name_hash(authority.get()));
    made.folder_entry_name = entry;
    return made;
}

OfferedAuthority::OfferedAuthority(const TestCertificateAuthority& authority)
    : environment_(std::make_unique<ScopedEnvironment>()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-authority-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "cannot make a temporary folder");
    folder_ = pattern;
    const std::filesystem::path folder(folder_);
    std::ofstream(folder / "authority.pem", std::ios::binary) << authority.authority_pem;
    std::ofstream(folder / authority.folder_entry_name, std::ios::binary) << authority.authority_pem;
    environment_->set("SSL_CERT_FILE", (folder / "authority.pem").string());
    environment_->set("SSL_CERT_DIR", folder.string());
    // The variable the curl program reads; the library must not.
    environment_->set("CURL_CA_BUNDLE", (folder / "authority.pem").string());
}

OfferedAuthority::~OfferedAuthority() {
    environment_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace vantrel::testing
