#pragma once
// The one layer over libcurl for the whole program (file providers, telemetry, URL operations):
// the library's set-up (once, from any thread), easy handles with their callbacks collecting the
// answer, timeouts and TLS options set explicitly, and a multi handle that a caller's thread
// drives, which another thread can wake (to cancel). No Qt: the telemetry SDK links it.
//
// Timeouts: libcurl reads 0 as "never", so each caller states its own; nothing here assumes one.
// TLS: the peer's certificate and host name are verified unless a caller turns that off.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

// curl_global_init, once for the process, whichever thread asks first.
void initialize();

struct Timeouts {
    std::chrono::milliseconds connect{0};  // 0: libcurl's own (300 s)
    std::chrono::milliseconds total{0};    // the whole transfer; 0: no limit
    // A transfer slower than this many bytes per second for `stall` is given up (0: never).
    long stallBytesPerSecond = 0;
    std::chrono::milliseconds stall{0};
};

struct Tls {
    bool verifyPeer = true;
    bool verifyHost = true;
};

// What a proxy named in the environment (http_proxy, https_proxy, ftp_proxy, all_proxy) may
// carry. libcurl on its own hands it whole requests, credentials included: an FTP login goes to
// an HTTP proxy as "ftp://user:password@host/" in plain text.
enum class ProxyUse {
    environment,  // libcurl's own choice (for requests that carry no secret)
    none,         // always direct
    tunnel,       // through the proxy only as a tunnel (CONNECT): what the client and the server
                  // say stays between them (for TLS, whose encryption is then end to end)
};
// Sets it on a handle (after each curl_easy_reset).
void setProxyUse(CURL* easy, ProxyUse use);

// Makes libcurl close the connections this handle opens from now on (it binds the close to a
// connection when it opens it) after reading what their peer sent, except those to the port
// `abruptPort` (FTP's control connection; -1: none): the writing side is shut first (the peer
// reads all that was sent, then the end), and what the peer sends until it closes is read
// and thrown away, for at most kDrainTime and kDrainBytes. A socket closed while bytes it
// received lie unread makes the kernel answer with a reset, which throws away what the peer
// had received and not read yet: over TLS 1.3 the server's session tickets come unasked on an
// FTP data connection that only sends, and vsftpd then loses the tail of an upload ("426
// Failure reading network stream"). After the bounds (a peer that keeps sending, a download
// given up) the socket is closed as it is.
inline constexpr std::chrono::milliseconds kDrainTime{2000};
inline constexpr std::size_t kDrainBytes = 256 * 1024;
void closeAfterReading(CURL* easy, int abruptPort);

// One easy handle and what its transfer received. The body and the header lines (without their
// line ends; empty lines dropped) are collected; each byte that moves stamps lastActivity().
class Transfer {
public:
    Transfer();
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* easy() const { return easy_; }
    // Clears every option (keeping the handle's connections) and installs the collecting
    // callbacks, no signals, and the TLS defaults.
    void reset();
    void setUrl(const std::string& url);
    // Only these protocols ("http,https"), redirects not followed.
    void setProtocols(const char* protocols);
    void setTimeouts(const Timeouts& timeouts);
    void setTls(const Tls& tls);
    // Request header lines ("Name: value"; "Name:" removes one libcurl would send).
    void setHeaders(const std::vector<std::string>& lines);
    // Sends these bytes as a POST body; they must outlive the transfer.
    void setPostBody(const std::string& body);
    // Sends the request under this method instead of libcurl's own choice.
    void setCustomMethod(const std::string& method);
    // Asks for the header only (HEAD).
    void setNoBody();
    // Sends these bytes as the upload (FTP STOR, WebDAV PUT); they must outlive the transfer.
    void setUpload(std::string_view data);
    // Called once, from the transfer, when the upload has handed over its last byte (libcurl may
    // not ask for more, knowing the size). Until reset().
    void setUploadEnd(std::function<void()> f) { uploadEnd_ = std::move(f); }
    // Gives up the transfer (CURLE_ABORTED_BY_CALLBACK) once the flag is set: for transfers run
    // by curl_easy_perform (checked at least once a second).
    void setCancelFlag(const std::atomic<bool>* flag);
    // At most this many header lines are kept (a flood of them is not stored).
    void setMaxHeaderLines(std::size_t max) { maxHeaderLines_ = max; }
    // A body that grows past `max` bytes ends the transfer (CURLE_WRITE_ERROR, and bodyCut()
    // tells it): for a download whose size nobody asked beforehand. Until reset().
    void setMaxBody(std::size_t max) { maxBody_ = max; }
    bool bodyCut() const { return bodyCut_; }
    // Where a protocol tells the body's size in its header lines ("150 ... (20480 bytes)" of
    // an FTP download): read once, at the body's first bytes, from the lines so far. The body
    // gets room for that many bytes at once, as it does for the size libcurl knows (an HTTP
    // Content-Length), rather than growing as its bytes come; never more than setMaxBody's
    // limit or kMostRoomAtOnce (a size a server merely claims). Until reset().
    using SizeInHeaders = std::function<std::optional<std::uint64_t>(const std::vector<std::string>& headerLines)>;
    void setSizeInHeaders(SizeInHeaders read) { sizeInHeaders_ = std::move(read); }
    static constexpr std::size_t kMostRoomAtOnce = 256 * 1024 * 1024;

    // Runs the transfer on the calling thread.
    CURLcode perform();
    // Clears what the previous transfer received.
    void clearReceived();

    std::string& body() { return body_; }
    std::vector<std::string>& headerLines() { return headerLines_; }
    long responseCode() const;
    // The libcurl error text of the last transfer, or the code's general text.
    std::string errorText(CURLcode code) const;
    std::chrono::steady_clock::time_point lastActivity() const { return activity_; }
    bool sawActivity() const { return sawActivity_; }

private:
    static size_t onWrite(char* data, size_t size, size_t count, void* self);
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onRead(char* data, size_t size, size_t count, void* self);
    static int onSeek(void* self, curl_off_t offset, int origin);
    static int onProgress(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    void touch();
    void makeRoomForBody();

    CURL* easy_ = nullptr;
    curl_slist* requestHeaders_ = nullptr;
    std::string body_;
    std::vector<std::string> headerLines_;
    std::size_t maxHeaderLines_ = static_cast<std::size_t>(-1);
    std::size_t maxBody_ = static_cast<std::size_t>(-1);
    bool bodyCut_ = false;
    bool bodyStarted_ = false;
    SizeInHeaders sizeInHeaders_;
    std::string_view upload_;
    std::size_t uploadPos_ = 0;
    std::function<void()> uploadEnd_;
    std::chrono::steady_clock::time_point activity_{};
    bool sawActivity_ = false;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
};

// One multi handle, driven by one thread at a time; wakeup() may come from any thread.
class Multi {
public:
    Multi();
    ~Multi();
    Multi(const Multi&) = delete;
    Multi& operator=(const Multi&) = delete;

    CURLM* handle() const { return multi_; }
    void setMaxHostConnections(long count);
    void add(CURL* easy);
    void remove(CURL* easy);
    // Moves the transfers along; false when libcurl fails as a whole.
    bool perform(int& running);
    // The transfers that ended since the last call, with their results.
    std::vector<std::pair<CURL*, CURLcode>> takeFinished();
    // Waits for traffic, a wakeup() or the time, whichever comes first.
    void poll(std::chrono::milliseconds atMost);
    void wakeup();

private:
    CURLM* multi_ = nullptr;
};

}  // namespace net
