// The HTTPS client over libcurl's multi interface. libcurl is portable, so this
// one file serves every platform.
//
// One worker thread owns the multi handle, and with it the one connection
// cache; it is the only thread that drives transfers. A caller prepares its
// easy handle, hands it over through a queue, wakes the worker and waits for
// its transfer to finish, for its cancel signal or for its deadline. On the
// last two it asks the worker to drop the transfer: removing an unfinished
// transfer from the multi handle closes its connection instead of returning
// it to the cache, and curl_multi_wakeup breaks the worker's wait at once, so
// a silent server cannot hold the caller.
#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace vantrel {
namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
// Header lines may hold a secret, so they are wiped before they are freed.
struct HeaderListDeleter {
    void operator()(curl_slist* list) const {
        for (curl_slist* item = list; item != nullptr; item = item->next)
            OPENSSL_cleanse(item->data, std::char_traits<char>::length(item->data));
        curl_slist_free_all(list);
    }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// How long the worker sleeps when nothing wakes it; libcurl shortens the wait
// itself whenever one of its own timers is due sooner.
constexpr int IDLE_POLL_MILLISECONDS = 1000;
// Idle connections kept for reuse.
constexpr long CONNECTION_CACHE_SIZE = 8;

// One exchange. The worker alone touches the receiving state while the
// transfer runs; the caller and the worker meet only under `mutex`.
struct Transfer {
    EasyHandle easy;
    HeaderList header_lines;
    std::string request_body;
    std::uint64_t body_limit = 0;

    // Receiving state, worker only.
    std::optional<std::uint16_t> block_status;  // status line of the header block being read
    std::vector<HttpHeader> block_headers;
    bool head_complete = false;
    bool stopped_at_redirect = false;
    bool body_too_large = false;
    std::string body;

    // Guards the members below. Taken after a CancelSignal's lock (by the
    // cancel wake-up) and never together with the worker's queue lock.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<HttpAnswerHead> head;
    bool finished = false;
    bool cancelled = false;
    std::optional<HttpFailure> failure;
    std::error_code os_error;
    std::string finished_body;
};

std::optional<std::uint16_t> parse_status_line(std::string_view line) {
    // "HTTP/1.1 200 OK": the three digits after the first space.
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) return std::nullopt;
    std::uint16_t status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return std::nullopt;
        status = static_cast<std::uint16_t>(status * 10 + (line[i] - '0'));
    }
    return status;
}

std::string_view trim_optional_whitespace(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Called once for each header line of each answer, the blank line included.
std::size_t receive_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (transfer.head_complete) return length;  // trailers carry no body data
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (!line.empty()) {
        if (line.starts_with("HTTP/")) {
            transfer.block_status = parse_status_line(line);
            transfer.block_headers.clear();
        } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
            transfer.block_headers.push_back({std::string(line.substr(0, colon)),
                                              std::string(trim_optional_whitespace(line.substr(colon + 1)))});
        }
        return length;
    }

    // The blank line ends a header block; an interim 1xx answer is followed by another.
    if (!transfer.block_status || *transfer.block_status < 200) return length;
    transfer.head_complete = true;
    const std::uint16_t status = *transfer.block_status;
    {
        std::lock_guard lock(transfer.mutex);
        transfer.head = HttpAnswerHead{status, std::move(transfer.block_headers)};
    }
    // Redirects are never followed, so a 3xx body is never read.
    if (status >= 300 && status <= 399) {
        transfer.stopped_at_redirect = true;
        return 0;
    }
    // The announced length is tested first, so an oversized answer costs no reading.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(transfer.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced >= 0 && static_cast<std::uint64_t>(announced) > transfer.body_limit) {
        transfer.body_too_large = true;
        return 0;
    }
    if (announced > 0) transfer.body.reserve(static_cast<std::size_t>(announced));
    return length;
}

std::size_t receive_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (length > transfer.body_limit - transfer.body.size()) {
        transfer.body_too_large = true;
        return 0;  // makes libcurl end the transfer
    }
    transfer.body.append(data, length);
    return length;
}

HttpFailure failure_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpFailure::TimedOut;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PROXY:
            return HttpFailure::ConnectFailed;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
            return HttpFailure::TlsFailed;
        case CURLE_FILESIZE_EXCEEDED:
            return HttpFailure::TooLarge;
        default:
            return HttpFailure::Other;
    }
}

// "Name: value", or "Name;" for an empty value ("Name:" would remove the header).
std::string header_line(const HttpHeader& header) {
    return header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
    return find_header(headers, name) != nullptr;
}

Result<HeaderList> build_header_lines(const HttpRequest& request) {
    std::vector<std::string> lines;
    for (const HttpHeader& header : request.headers) lines.push_back(header_line(header));
    // libcurl's own defaults are switched off: no Accept, no "Expect: 100-continue"
    // (nor the wait for it on large bodies), no form content type.
    if (!has_header(request.headers, "accept")) lines.emplace_back("Accept:");
    if (!has_header(request.headers, "expect")) lines.emplace_back("Expect:");
    if (!has_header(request.headers, "content-type")) lines.emplace_back("Content-Type:");
    curl_slist* list = nullptr;
    for (std::string& line : lines) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        OPENSSL_cleanse(line.data(), line.size());
        if (grown == nullptr) {
            HeaderListDeleter{}(list);
            return new_message_error("libcurl could not store a request header");
        }
        list = grown;
    }
    return HeaderList(list);
}

// Applies the client's fixed policy to an easy handle; the same settings are
// tried once when the client is built, so that a libcurl lacking any of them
// fails then and not on the first request.
CURLcode apply_policy(CURL* easy, const HttpClientOptions& options) {
    curl_blob roots{const_cast<char*>(options.trusted_roots.data()), options.trusted_roots.size(),
                    CURL_BLOB_NOCOPY};
    const auto set = [&](CURLoption option, auto value) { return curl_easy_setopt(easy, option, value); };
    for (const CURLcode code : {
             set(CURLOPT_NOSIGNAL, 1L),
             set(CURLOPT_PROTOCOLS_STR, "http,https"),
             set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)),
             set(CURLOPT_FOLLOWLOCATION, 0L),
             set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_limit.count())),
             set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.request_limit.count())),
             // Only the built-in roots: the blob replaces the default bundle and
             // the default folder is switched off.
             set(CURLOPT_CAINFO_BLOB, &roots),
             set(CURLOPT_CAPATH, static_cast<const char*>(nullptr)),
             // The same for a proxy spoken to over TLS.
             set(CURLOPT_PROXY_CAINFO_BLOB, &roots),
             set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr)),
             set(CURLOPT_SSL_VERIFYPEER, 1L),
             set(CURLOPT_SSL_VERIFYHOST, 2L),
             // Both set, even when empty, so libcurl reads no proxy variable itself.
             set(CURLOPT_PROXY, options.proxy.proxy.c_str()),
             set(CURLOPT_NOPROXY, options.proxy.no_proxy.c_str()),
             // Our headers go to the server only, never into a proxy's CONNECT.
             set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE)),
             set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
             set(CURLOPT_VERBOSE, 0L),
             set(CURLOPT_HEADERFUNCTION, &receive_header_line),
             set(CURLOPT_WRITEFUNCTION, &receive_body),
         }) {
        if (code != CURLE_OK) return code;
    }
    return CURLE_OK;
}

void global_init_once() {
    // libcurl's global set-up is not thread-safe; a function-local static is.
    static const bool done = [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
        return true;
    }();
    (void)done;
}

}  // namespace

struct HttpClient::Engine {
    HttpClientOptions options;
    std::unique_ptr<CURLM, MultiDeleter> multi;

    // Guards the three members below; never held with a transfer's lock.
    std::mutex queue_mutex;
    std::vector<std::shared_ptr<Transfer>> arriving;
    std::vector<std::shared_ptr<Transfer>> leaving;
    bool stopping = false;

    // Worker only: the transfers in the multi handle, by easy handle.
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> running;
    std::thread worker;

    ~Engine() {
        if (worker.joinable()) {
            {
                std::lock_guard lock(queue_mutex);
                stopping = true;
            }
            curl_multi_wakeup(multi.get());
            worker.join();
        }
    }

    Result<std::shared_ptr<Transfer>> prepare(const HttpRequest& request) const {
        auto transfer = std::make_shared<Transfer>();
        transfer->easy.reset(curl_easy_init());
        if (!transfer->easy) return new_message_error("libcurl could not create a transfer");
        TRY(transfer->header_lines, build_header_lines(request));
        transfer->body_limit = request.body_limit;
        CURL* easy = transfer->easy.get();
        CURLcode code = apply_policy(easy, options);
        const auto set = [&](CURLoption option, auto value) {
            if (code == CURLE_OK) code = curl_easy_setopt(easy, option, value);
        };
        set(CURLOPT_URL, request.url.c_str());
        set(CURLOPT_HTTPHEADER, transfer->header_lines.get());
        if (request.method == HttpRequest::Method::Post) {
            transfer->request_body = request.body;
            set(CURLOPT_POST, 1L);
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->request_body.size()));
            set(CURLOPT_POSTFIELDS, transfer->request_body.data());
        } else {
            set(CURLOPT_HTTPGET, 1L);
        }
        set(CURLOPT_HEADERDATA, transfer.get());
        set(CURLOPT_WRITEDATA, transfer.get());
        if (code != CURLE_OK) return new_message_error(curl_easy_strerror(code));
        return transfer;
    }

    void submit(std::shared_ptr<Transfer> transfer) {
        {
            std::lock_guard lock(queue_mutex);
            arriving.push_back(std::move(transfer));
        }
        curl_multi_wakeup(multi.get());
    }

    void abandon(std::shared_ptr<Transfer> transfer) {
        {
            std::lock_guard lock(queue_mutex);
            leaving.push_back(std::move(transfer));
        }
        curl_multi_wakeup(multi.get());
    }

    void run() {
        for (;;) {
            std::vector<std::shared_ptr<Transfer>> added;
            std::vector<std::shared_ptr<Transfer>> dropped;
            bool stop = false;
            {
                std::lock_guard lock(queue_mutex);
                added.swap(arriving);
                dropped.swap(leaving);
                stop = stopping;
            }
            // Added before dropped: a transfer abandoned right after it was handed
            // over arrives in both lists at once.
            for (auto& transfer : added) {
                CURL* easy = transfer->easy.get();
                if (curl_multi_add_handle(multi.get(), easy) == CURLM_OK)
                    running.emplace(easy, std::move(transfer));
                else
                    finish(*transfer, HttpFailure::Other);
            }
            for (auto& transfer : dropped) {
                if (running.erase(transfer->easy.get()) != 0) retire(*transfer);
            }
            if (stop) {
                for (auto& [easy, transfer] : running) {
                    retire(*transfer);
                    finish(*transfer, HttpFailure::Other);
                }
                running.clear();
                return;
            }
            int still_running = 0;
            curl_multi_perform(multi.get(), &still_running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                const auto found = running.find(message->easy_handle);
                if (found == running.end()) continue;
                const CURLcode result = message->data.result;
                std::shared_ptr<Transfer> transfer = std::move(found->second);
                running.erase(found);
                long os_errno = 0;
                if (result != CURLE_OK) curl_easy_getinfo(transfer->easy.get(), CURLINFO_OS_ERRNO, &os_errno);
                retire(*transfer);
                finish(*transfer, outcome(*transfer, result), static_cast<int>(os_errno));
            }
            curl_multi_poll(multi.get(), nullptr, 0, IDLE_POLL_MILLISECONDS, nullptr);
        }
    }

    static std::optional<HttpFailure> outcome(const Transfer& transfer, CURLcode result) {
        if (transfer.body_too_large) return HttpFailure::TooLarge;
        if (transfer.stopped_at_redirect) return std::nullopt;
        if (result != CURLE_OK) return failure_of(result);
        return std::nullopt;
    }

    // Takes the transfer out of the multi handle (closing its connection when it
    // is unfinished) and wipes its header lines.
    void retire(Transfer& transfer) {
        curl_multi_remove_handle(multi.get(), transfer.easy.get());
        curl_easy_setopt(transfer.easy.get(), CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        transfer.header_lines.reset();
    }

    static void finish(Transfer& transfer, std::optional<HttpFailure> failure, int os_errno = 0) {
        std::lock_guard lock(transfer.mutex);
        transfer.finished = true;
        transfer.failure = failure;
        if (failure && os_errno != 0) transfer.os_error = std::error_code(os_errno, std::generic_category());
        if (!failure) transfer.finished_body = std::move(transfer.body);
        transfer.changed.notify_all();
    }
};

Result<std::unique_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
    global_init_once();
    auto engine = std::make_unique<Engine>();
    engine->options = std::move(options);
    // Tried once here so that a libcurl without one of the settings fails now.
    {
        EasyHandle probe(curl_easy_init());
        if (!probe) return new_message_error("libcurl could not create a transfer");
        if (const CURLcode code = apply_policy(probe.get(), engine->options); code != CURLE_OK)
            return new_message_error(curl_easy_strerror(code));
    }
    engine->multi.reset(curl_multi_init());
    if (!engine->multi) return new_message_error("libcurl could not create its transfer engine");
    if (const CURLMcode code =
            curl_multi_setopt(engine->multi.get(), CURLMOPT_MAXCONNECTS, CONNECTION_CACHE_SIZE);
        code != CURLM_OK)
        return new_message_error(curl_multi_strerror(code));
    engine->worker = std::thread([raw = engine.get()] { raw->run(); });
    return std::unique_ptr<HttpClient>(new HttpClient(std::move(engine)));
}

HttpClient::HttpClient(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
HttpClient::~HttpClient() = default;

HttpExchange HttpClient::perform(const HttpRequest& request, const CancelSignal& cancel, Deadline deadline) {
    const auto failed = [](HttpFailure failure) {
        HttpExchange exchange;
        exchange.failure = failure;
        return exchange;
    };
    if (cancel.is_fired()) return failed(HttpFailure::Cancelled);
    auto prepared = engine_->prepare(request);
    if (!prepared) return failed(HttpFailure::Other);
    const std::shared_ptr<Transfer> transfer = std::move(*prepared);
    Transfer& shared = *transfer;

    const CancelSignal::Subscription subscription = cancel.on_fire([&shared] {
        std::lock_guard lock(shared.mutex);
        shared.cancelled = true;
        shared.changed.notify_all();
    });
    engine_->submit(transfer);

    // Released before the subscription ends: the wake-up takes this lock while
    // the signal's own lock is held.
    std::unique_lock lock(shared.mutex);
    const auto ended = [&] { return shared.finished || shared.cancelled; };
    if (deadline == NO_DEADLINE)
        shared.changed.wait(lock, ended);
    else
        shared.changed.wait_until(lock, deadline, ended);

    HttpExchange exchange;
    exchange.head = shared.head;
    if (shared.finished) {
        exchange.failure = shared.failure;
        exchange.os_error = shared.os_error;
        exchange.body = std::move(shared.finished_body);
        return exchange;
    }
    exchange.failure = shared.cancelled ? HttpFailure::Cancelled : HttpFailure::DeadlinePassed;
    lock.unlock();
    engine_->abandon(transfer);
    return exchange;
}

}  // namespace vantrel
