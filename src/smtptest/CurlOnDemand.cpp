// libcurl's functions that the test message uses, loaded the first time one
// is called. Debian's libcurl brings some twenty libraries (TLS, Kerberos,
// LDAP, SSH...) with it; linked directly, every start of the wizard would
// load them before the window shows, for a test message most runs never send.
//
// The definitions carry libcurl's own names, so the code that sends is
// written against the plain API. Windows links libcurl directly: its build
// is SMTP-only and has no such tail.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {

struct TCurlApi {
  CURLcode (*GlobalInit)(long) = nullptr;
  CURL* (*EasyInit)() = nullptr;
  CURLcode (*EasySetopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*EasyPerform)(CURL*) = nullptr;
  void (*EasyCleanup)(CURL*) = nullptr;
  const char* (*EasyStrerror)(CURLcode) = nullptr;
  curl_slist* (*SlistAppend)(curl_slist*, const char*) = nullptr;
  void (*SlistFreeAll)(curl_slist*) = nullptr;
  bool Loaded = false;
};

template <typename T>
bool Bind(void* ALib, const char* AName, T& AFunction) {
  AFunction = reinterpret_cast<T>(dlsym(ALib, AName));
  return AFunction != nullptr;
}

// Loaded once and kept for the life of the process; all or nothing.
const TCurlApi& Api() {
  static TCurlApi api;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    TCurlApi a;
    a.Loaded = Bind(lib, "curl_global_init", a.GlobalInit) && Bind(lib, "curl_easy_init", a.EasyInit) &&
               Bind(lib, "curl_easy_setopt", a.EasySetopt) &&
               Bind(lib, "curl_easy_perform", a.EasyPerform) &&
               Bind(lib, "curl_easy_cleanup", a.EasyCleanup) &&
               Bind(lib, "curl_easy_strerror", a.EasyStrerror) &&
               Bind(lib, "curl_slist_append", a.SlistAppend) &&
               Bind(lib, "curl_slist_free_all", a.SlistFreeAll);
    if (a.Loaded) api = a;
    else dlclose(lib);
  });
  return api;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long AFlags) {
  const TCurlApi& a = Api();
  return a.Loaded ? a.GlobalInit(AFlags) : CURLE_FAILED_INIT;
}

// Without libcurl there is no handle, which the sender reports as
// "libcurl could not start."
CURL* curl_easy_init() {
  const TCurlApi& a = Api();
  return a.Loaded ? a.EasyInit() : nullptr;
}

// The option's number says the type of its one argument, as in libcurl itself.
CURLcode(curl_easy_setopt)(CURL* AHandle, CURLoption AOption, ...) {
  const TCurlApi& a = Api();
  if (!a.Loaded) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, AOption);
  CURLcode rc;
  if (AOption < CURLOPTTYPE_OBJECTPOINT) {
    rc = a.EasySetopt(AHandle, AOption, va_arg(ap, long));
  } else if (AOption < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = a.EasySetopt(AHandle, AOption, va_arg(ap, void*));
  } else if (AOption < CURLOPTTYPE_OFF_T) {
    using TFunction = void (*)();
    rc = a.EasySetopt(AHandle, AOption, va_arg(ap, TFunction));
  } else if (AOption < CURLOPTTYPE_BLOB) {
    rc = a.EasySetopt(AHandle, AOption, va_arg(ap, curl_off_t));
  } else {
    rc = a.EasySetopt(AHandle, AOption, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

CURLcode curl_easy_perform(CURL* AHandle) {
  const TCurlApi& a = Api();
  return a.Loaded ? a.EasyPerform(AHandle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* AHandle) {
  const TCurlApi& a = Api();
  if (a.Loaded) a.EasyCleanup(AHandle);
}

const char* curl_easy_strerror(CURLcode ACode) {
  const TCurlApi& a = Api();
  return a.Loaded ? a.EasyStrerror(ACode) : "libcurl (libcurl.so.4) is not installed.";
}

curl_slist* curl_slist_append(curl_slist* AList, const char* AText) {
  const TCurlApi& a = Api();
  return a.Loaded ? a.SlistAppend(AList, AText) : nullptr;
}

void curl_slist_free_all(curl_slist* AList) {
  const TCurlApi& a = Api();
  if (a.Loaded) a.SlistFreeAll(AList);
}

}  // extern "C"
