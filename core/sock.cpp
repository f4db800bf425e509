// UDP sockets over BSD sockets. The error names are those the network
// client has always printed, so each errno value is first turned into the
// matching Winsock code.

#include "core/sock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

const char *sock_last_error;

// Nothing to start on this platform; the flag only keeps the life cycle
// (started by a resolve or an open, forgotten by sock_cleanup).
static int sock_started;

static void sock_startup(void)
{
    sock_started = 1;
}

struct SockErrorName {
    int code;
    const char *name;
};

static const SockErrorName sock_error_names[] = {
    {10004, nullptr},  // WSAEINTR
    {10035, nullptr},  // WSAEWOULDBLOCK
    {10014, "WSAEFAULT"},
    {10022, "WSAEINVAL"},
    {10036, "WSAEINPROGRESS"},
    {10038, "WSAENOTSOCK"},
    {10040, "WSAEMSGSIZE"},
    {10045, "WSAEOPNOTSUPP"},
    {10050, "WSAENETDOWN"},
    {10052, "WSAENETRESET"},
    {10054, "WSAECONNRESET"},
    {10056, "WSAEISCONN"},
    {10058, "WSAESHUTDOWN"},
    {10060, "WSAETIMEDOUT"},
    {10093, "WSANOTINITIALISED"},
};

const char *sock_error_name(int winsock_code)
{
    for (const SockErrorName &e : sock_error_names)
        if (e.code == winsock_code)
            return e.name;
    return "Programmer too lazy error";
}

int sock_winsock_code(int errno_value)
{
    switch (errno_value) {
    case EINTR: return 10004;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return 10035;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EINPROGRESS: return 10036;
    case EBADF:
    case ENOTSOCK: return 10038;
    case EMSGSIZE: return 10040;
    case EOPNOTSUPP: return 10045;
    case ENETDOWN: return 10050;
    case ENETRESET: return 10052;
    case ECONNRESET:
    case ECONNREFUSED: return 10054;  // a peer's port unreachable, as Winsock reports it
    case EISCONN: return 10056;
    case ESHUTDOWN:
    case EPIPE: return 10058;
    case ETIMEDOUT: return 10060;
    default: return 0;
    }
}

static void sock_set_error(int errno_value)
{
    sock_last_error = sock_error_name(sock_winsock_code(errno_value));
}

// Where "host:port" text puts its port: the text after the last ':', or
// null when there is no ':' or nothing after it (the whole text is then
// the host). *port is set when that text is a port: digits only, 1..65535.
static const char *sock_port_part(const char *text, int *port)
{
    const char *colon = strrchr(text, ':');
    if (!colon || !colon[1])
        return nullptr;
    const char *p = colon + 1;
    long v = 0;
    for (const char *d = p; *d; d++) {
        if (*d < '0' || *d > '9')
            return p;
        v = v * 10 + (*d - '0');
        if (v > 0xffff)
            return p;
    }
    if (v > 0)
        *port = (int)v;
    return p;
}

const char *sock_bad_port(const char *text)
{
    int port = 0;
    const char *p = text ? sock_port_part(text, &port) : nullptr;
    return p && port == 0 ? p : nullptr;
}

int sock_resolve(NetAddress *address, const char *text, int default_port)
{
    sock_last_error = nullptr;
    if (!sock_started)
        sock_startup();
    memset(address, 0, sizeof *address);
    address->length = (int)sizeof address->addr;
    address->addr.sin_family = AF_INET;
    if (!text)
        return 0;

    int port = 0;
    size_t host_length = strlen(text);
    const char *port_text = sock_port_part(text, &port);
    if (port_text && port == 0)
        return 0;
    if (port_text)
        host_length = (size_t)(port_text - 1 - text);
    else
        port = default_port;
    address->addr.sin_port = htons((uint16_t)port);

    char *host = (char *)malloc(host_length + 1);
    if (!host)
        return 0;
    memcpy(host, text, host_length);
    host[host_length] = 0;

    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo *found = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &found);
    free(host);
    if (rc != 0 || !found)
        return 0;
    int ok = 0;
    for (struct addrinfo *a = found; a; a = a->ai_next)
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(struct sockaddr_in)) {
            address->addr.sin_addr = ((const struct sockaddr_in *)a->ai_addr)->sin_addr;
            ok = 1;
            break;
        }
    freeaddrinfo(found);
    return ok;
}

int sock_open_udp(void)
{
    sock_last_error = nullptr;
    if (!sock_started)
        sock_startup();
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        sock_set_error(errno);
        return -1;
    }
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
        sock_set_error(errno);
        close(s);
        return -1;
    }
    return s;
}

int sock_send_to(int socket, const void *bytes, int count, const NetAddress *address)
{
    if (count < 0 || (!bytes && count > 0) || !address) {
        sock_last_error = sock_error_name(10014);  // WSAEFAULT
        return -1;
    }
    socklen_t length = (socklen_t)sizeof address->addr;
    if (address->length > 0 && (size_t)address->length < sizeof address->addr)
        length = (socklen_t)address->length;
    ssize_t n = sendto(socket, bytes, (size_t)count, MSG_NOSIGNAL,
                       (const struct sockaddr *)&address->addr, length);
    if (n < 0) {
        sock_set_error(errno);
        return -1;
    }
    sock_last_error = nullptr;
    return (int)n;
}

int sock_recv_from(int socket, void *buffer, int size, NetAddress *address)
{
    if (size < 0 || (!buffer && size > 0) || !address) {
        sock_last_error = sock_error_name(10014);  // WSAEFAULT
        return -1;
    }
    struct sockaddr_storage from;
    socklen_t from_length = (socklen_t)sizeof from;
    // MSG_TRUNC gives the datagram's real size, so that one too big for
    // the buffer is reported instead of being handed on cut short.
    ssize_t n = recvfrom(socket, buffer, (size_t)size, MSG_TRUNC, (struct sockaddr *)&from,
                         &from_length);
    if (n < 0) {
        sock_set_error(errno);
        return -1;
    }
    if (n > size) {
        sock_last_error = sock_error_name(10040);  // WSAEMSGSIZE
        return -1;
    }
    sock_last_error = nullptr;
    size_t keep = from_length < sizeof address->addr ? from_length : sizeof address->addr;
    memset(&address->addr, 0, sizeof address->addr);
    memcpy(&address->addr, &from, keep);
    address->length = (int)keep;
    return (int)n;
}

void sock_close(int socket)
{
    if (socket >= 0)
        close(socket);
}

void sock_cleanup(void)
{
    sock_started = 0;
}
