#include "platform/shell/single_instance.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vantrel {
namespace {

// A running copy may still be starting when a second launch arrives; the
// request waits in the socket's queue until its main loop reads it.
constexpr auto HAND_OVER_TIMEOUT = std::chrono::seconds(20);
constexpr auto RETRY_INTERVAL = std::chrono::milliseconds(50);
// A request is a working folder and a command line; anything larger is not one.
constexpr std::size_t MAX_REQUEST_BYTES = 65536;
// A connection that has not finished its request by then is dropped.
constexpr guint REQUEST_TIMEOUT_SECONDS = 10;

AppError io_error(std::string_view what, int error_number) {
    return new_message_error("Vantrel Engine could not " + std::string(what) + ": " +
                             std::error_code(error_number, std::generic_category()).message());
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Each field ends with a NUL byte: the working folder, then every argument.
std::string encode_request(const LaunchRequest& launch) {
    std::string payload = launch.working_folder;
    payload += '\0';
    for (const std::string& argument : launch.arguments) {
        payload += argument;
        payload += '\0';
    }
    return payload;
}

std::optional<LaunchRequest> decode_request(std::string_view payload) {
    if (payload.empty() || payload.back() != '\0') return std::nullopt;
    std::vector<std::string> fields;
    while (!payload.empty()) {
        const std::size_t end = payload.find('\0');
        fields.emplace_back(payload.substr(0, end));
        payload.remove_prefix(end + 1);
    }
    LaunchRequest request;
    request.working_folder = std::move(fields.front());
    request.arguments.assign(std::make_move_iterator(fields.begin() + 1),
                             std::make_move_iterator(fields.end()));
    return request;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.size() >= sizeof address.sun_path)
        return new_message_error("Vantrel Engine's single-instance socket path is too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool peer_is_this_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == geteuid();
}

enum class HandOver { Done, NotListening };

// Sends the request to the running copy and waits until it has read it (it
// closes the connection then).
Result<HandOver> hand_over(const sockaddr_un& address, std::string_view payload,
                           std::chrono::steady_clock::time_point deadline) {
    FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return io_error("open a socket to the running copy", errno);
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno == ECONNREFUSED || errno == ENOENT) return HandOver::NotListening;
        return io_error("reach the running copy", errno);
    }
    if (!peer_is_this_user(fd.get()))
        return new_message_error("Vantrel Engine's single-instance socket belongs to another user");
    while (!payload.empty()) {
        const ssize_t written = send(fd.get(), payload.data(), payload.size(), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) continue;
            return io_error("hand this launch to the running copy", errno);
        }
        payload.remove_prefix(static_cast<std::size_t>(written));
    }
    shutdown(fd.get(), SHUT_WR);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return new_message_error("Vantrel Engine is already running but did not answer");
        pollfd watch{fd.get(), POLLIN, 0};
        const int ready = poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return io_error("wait for the running copy", errno);
        if (ready <= 0) continue;
        char byte;
        const ssize_t got = recv(fd.get(), &byte, 1, 0);
        // The running copy closes the connection once it has read the request
        // to its end. A reset is a connection dropped unread: a copy that
        // ended with this launch still waiting to be accepted. Then this
        // launch has not been handed over, and tries again.
        if (got == 0) return HandOver::Done;
        if (got < 0 && errno == ECONNRESET) return HandOver::NotListening;
        if (got < 0 && errno != EINTR) return io_error("wait for the running copy", errno);
    }
}

}  // namespace

Result<std::filesystem::path> single_instance_folder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::filesystem::path folder(runtime);
        if (folder.is_absolute()) return folder;
    }
    const char* temporary = std::getenv("TMPDIR");
    std::filesystem::path folder = (temporary && *temporary == '/') ? temporary : "/tmp";
    folder /= "vantrel-engine-" + std::to_string(geteuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return io_error("create " + folder.native(), errno);
    // The folder is shared ground: whoever made it must be this user, and no one else may reach in.
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0) return io_error("inspect " + folder.native(), errno);
    if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid() || (status.st_mode & 077) != 0)
        return new_message_error("Vantrel Engine's single-instance folder " + folder.native() +
                                 " must be a private folder of this user");
    return folder;
}

struct SingleInstance::Listener {
    std::function<void(LaunchRequest)> on_launch;
    guint source = 0;
};

namespace {

struct Connection {
    FileDescriptor fd;
    std::string received;
    guint watch = 0;
    guint timeout = 0;
    const std::function<void(LaunchRequest)>* on_launch;
};

void drop_connection(Connection* connection) {
    if (connection->watch) g_source_remove(connection->watch);
    if (connection->timeout) g_source_remove(connection->timeout);
    delete connection;
}

gboolean on_request_bytes(gint, GIOCondition, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    char buffer[4096];
    for (;;) {
        const ssize_t got = recv(connection->fd.get(), buffer, sizeof buffer, 0);
        if (got > 0) {
            connection->received.append(buffer, static_cast<std::size_t>(got));
            if (connection->received.size() > MAX_REQUEST_BYTES) break;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
        if (got == 0) {
            std::optional<LaunchRequest> request = decode_request(connection->received);
            const auto* on_launch = connection->on_launch;
            // Closing the connection tells the new launch its request was read.
            connection->watch = 0;
            drop_connection(connection);
            if (request) (*on_launch)(std::move(*request));
            return G_SOURCE_REMOVE;
        }
        break;
    }
    connection->watch = 0;
    drop_connection(connection);
    return G_SOURCE_REMOVE;
}

gboolean on_request_timeout(gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    connection->timeout = 0;
    drop_connection(connection);
    return G_SOURCE_REMOVE;
}

}  // namespace

SingleInstance::SingleInstance(int lock_fd, int socket_fd) : lock_fd_(lock_fd), socket_fd_(socket_fd) {}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : lock_fd_(std::exchange(other.lock_fd_, -1)),
      socket_fd_(std::exchange(other.socket_fd_, -1)),
      listener_(std::move(other.listener_)) {}

SingleInstance::~SingleInstance() {
    if (listener_ && listener_->source) g_source_remove(listener_->source);
    if (socket_fd_ >= 0) ::close(socket_fd_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

Result<std::optional<SingleInstance>> SingleInstance::claim(std::string_view identifier,
                                                            const LaunchRequest& launch) {
    TRY(const std::filesystem::path folder, single_instance_folder());
    const std::filesystem::path lock_path = folder / (std::string(identifier) + ".lock");
    const std::filesystem::path socket_path = folder / (std::string(identifier) + ".socket");
    TRY(const sockaddr_un address, socket_address(socket_path));
    const std::string payload = encode_request(launch);
    const auto deadline = std::chrono::steady_clock::now() + HAND_OVER_TIMEOUT;
    for (;;) {
        // Close-on-exec throughout: the webview's helper processes must not
        // inherit the lock and keep it held after this process has ended.
        FileDescriptor lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (lock.get() < 0) return io_error("open " + lock_path.native(), errno);
        if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            // Holding the lock, any socket file left there is a dead copy's.
            if (unlink(socket_path.c_str()) != 0 && errno != ENOENT)
                return io_error("remove " + socket_path.native(), errno);
            FileDescriptor listening(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (listening.get() < 0) return io_error("open its single-instance socket", errno);
            if (bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                return io_error("bind " + socket_path.native(), errno);
            if (::listen(listening.get(), 16) != 0)
                return io_error("listen on " + socket_path.native(), errno);
            return std::optional<SingleInstance>(SingleInstance(lock.release(), listening.release()));
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return io_error("lock " + lock_path.native(), errno);
        TRY(const HandOver outcome, hand_over(address, payload, deadline));
        if (outcome == HandOver::Done) return std::optional<SingleInstance>();
        // The running copy has the lock but no socket yet, or has just ended.
        if (std::chrono::steady_clock::now() >= deadline)
            return new_message_error("Vantrel Engine is already running but did not answer");
        std::this_thread::sleep_for(RETRY_INTERVAL);
    }
}

void SingleInstance::listen(std::function<void(LaunchRequest)> on_launch) {
    listener_ = std::make_unique<Listener>();
    listener_->on_launch = std::move(on_launch);
    listener_->source = g_unix_fd_add(
        socket_fd_, G_IO_IN,
        [](gint fd, GIOCondition, gpointer data) -> gboolean {
            auto* listener = static_cast<Listener*>(data);
            for (;;) {
                FileDescriptor accepted(accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
                if (accepted.get() < 0) return G_SOURCE_CONTINUE;
                if (!peer_is_this_user(accepted.get())) continue;
                auto* connection = new Connection{std::move(accepted), {}, 0, 0, &listener->on_launch};
                connection->watch =
                    g_unix_fd_add(connection->fd.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                  on_request_bytes, connection);
                connection->timeout =
                    g_timeout_add_seconds(REQUEST_TIMEOUT_SECONDS, on_request_timeout, connection);
            }
        },
        listener_.get());
}

}  // namespace vantrel
