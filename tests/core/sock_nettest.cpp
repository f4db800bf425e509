// UDP sockets on the loopback interface only: a plain BSD socket bound to
// 127.0.0.1 plays the peer; every wait is a few hundred milliseconds at
// most and every exchange a handful of datagrams.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/sock.h"
#include "platform/qwil_base.h"

namespace {

// A peer bound to 127.0.0.1 on a port the system picks.
struct Peer {
    int fd = -1;
    sockaddr_in addr{};

    Peer()
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (fd >= 0 && bind(fd, (sockaddr *)&addr, sizeof addr) == 0) {
            socklen_t len = sizeof addr;
            getsockname(fd, (sockaddr *)&addr, &len);
        }
    }
    ~Peer()
    {
        if (fd >= 0)
            close(fd);
    }
    int port() const { return ntohs(addr.sin_port); }
    // One datagram within the timeout, or "" (and from untouched).
    std::string receive(sockaddr_in *from, int timeout_ms = 500)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1)
            return "";
        char buf[2048];
        socklen_t len = sizeof *from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, (sockaddr *)from, &len);
        return n > 0 ? std::string(buf, (size_t)n) : "";
    }
    void send(const std::string &bytes, const sockaddr_in &to)
    {
        ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, (const sockaddr *)&to, sizeof to),
                  (ssize_t)bytes.size());
    }
};

// Polls the wrapper socket for up to timeout_ms (10 ms steps).
int recv_within(int s, char *buf, int size, NetAddress *from, int timeout_ms = 500)
{
    for (int waited = 0;; waited += 10) {
        int n = sock_recv_from(s, buf, size, from);
        if (n >= 0 || sock_last_error || waited >= timeout_ms)
            return n;
        qwil_sleep(0, 10000);
    }
}

std::string dotted(const NetAddress &a)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.addr.sin_addr, text, sizeof text);
    return text;
}

// The part after the last ':' is the port when it is one (1..65535, digits
// only); anything else there is refused by name before any lookup, and
// nothing after the ':' leaves the whole text to the lookup, which fails.
TEST(Sock, ResolveSplitsThePortAfterTheLastColon)
{
    struct Case {
        const char *text;
        int default_port;
        int ok;
        int port;
        const char *bad_port;   // what sock_bad_port names, or null
    };
    const Case cases[] = {
        {"127.0.0.1", 19800, 1, 19800, nullptr},
        {"127.0.0.1:4321", 19800, 1, 4321, nullptr},
        {"localhost:7", 19800, 1, 7, nullptr},
        {"127.0.0.1:1", 19800, 1, 1, nullptr},
        {"127.0.0.1:65535", 19800, 1, 65535, nullptr},
        {"127.0.0.1:0019800", 19800, 1, 19800, nullptr},
        {"a:b:127.0.0.1:9", 19800, 0, 9, nullptr},   // host "a:b:127.0.0.1" fails
        {"127.0.0.1:99999", 19800, 0, 0, "99999"},
        {"127.0.0.1:65536", 19800, 0, 0, "65536"},
        {"127.0.0.1:99999999999999999999", 19800, 0, 0, "99999999999999999999"},
        {"127.0.0.1:0", 19800, 0, 0, "0"},
        {"127.0.0.1:-1", 19800, 0, 0, "-1"},
        {"127.0.0.1:+80", 19800, 0, 0, "+80"},
        {"127.0.0.1:12ab", 19800, 0, 0, "12ab"},
        {"127.0.0.1: 80", 19800, 0, 0, " 80"},
        {"127.0.0.1:port", 19800, 0, 0, "port"},
        {"127.0.0.1:", 19800, 0, 19800, nullptr},    // "127.0.0.1:" itself fails
        {"", 19800, 0, 19800, nullptr},
    };
    for (const Case &c : cases) {
        NetAddress a;
        memset(&a, 0x5a, sizeof a);
        sock_last_error = "stale";
        EXPECT_EQ(sock_resolve(&a, c.text, c.default_port), c.ok) << c.text;
        EXPECT_EQ(sock_last_error, nullptr) << c.text;
        EXPECT_EQ(a.length, 16) << c.text;
        EXPECT_EQ(a.addr.sin_family, AF_INET) << c.text;
        EXPECT_EQ(ntohs(a.addr.sin_port), c.port) << c.text;
        const unsigned char *zero = (const unsigned char *)a.addr.sin_zero;
        for (size_t i = 0; i < sizeof a.addr.sin_zero; i++)
            EXPECT_EQ(zero[i], 0) << c.text;
        for (unsigned char b : a.spare)
            EXPECT_EQ(b, 0) << c.text;
        if (c.ok) {
            EXPECT_EQ(dotted(a), "127.0.0.1") << c.text;
        }
        const char *bad = sock_bad_port(c.text);
        if (c.bad_port) {
            ASSERT_NE(bad, nullptr) << c.text;
            EXPECT_STREQ(bad, c.bad_port) << c.text;
        } else {
            EXPECT_EQ(bad, nullptr) << c.text;
        }
    }
    EXPECT_EQ(sock_bad_port(nullptr), nullptr);
}

TEST(Sock, IdleReceiveIsNotAnError)
{
    int s = sock_open_udp();
    ASSERT_GE(s, 0);
    EXPECT_EQ(sock_last_error, nullptr);
    char buf[16];
    NetAddress from;
    memset(&from, 0, sizeof from);
    EXPECT_EQ(sock_recv_from(s, buf, sizeof buf, &from), -1);
    EXPECT_EQ(sock_last_error, nullptr);
    sock_close(s);
}

TEST(Sock, ExchangesDatagramsWithALoopbackPeer)
{
    Peer peer;
    ASSERT_GE(peer.fd, 0);
    ASSERT_NE(peer.port(), 0);
    NetAddress server;
    ASSERT_EQ(sock_resolve(&server, ("127.0.0.1:" + std::to_string(peer.port())).c_str(), 1), 1);

    int s = sock_open_udp();
    ASSERT_GE(s, 0);
    sockaddr_in client{};
    for (int i = 0; i < 3; i++) {
        std::string hello = "hello " + std::to_string(i);
        ASSERT_EQ(sock_send_to(s, hello.data(), (int)hello.size(), &server), (int)hello.size());
        EXPECT_EQ(sock_last_error, nullptr);
        EXPECT_EQ(peer.receive(&client), hello);
    }
    // The socket was never bound: the system gave it a port at the first send.
    ASSERT_NE(client.sin_port, 0);

    std::string reply("state\0\x01\xff", 8);
    peer.send(reply, client);
    char buf[64];
    NetAddress from;
    memset(&from, 0x5a, sizeof from);
    ASSERT_EQ(recv_within(s, buf, sizeof buf, &from), (int)reply.size());
    EXPECT_EQ(sock_last_error, nullptr);
    EXPECT_EQ(std::string(buf, reply.size()), reply);
    // The sender is recognised field by field as the server.
    EXPECT_EQ(from.length, 16);
    EXPECT_EQ(from.addr.sin_family, server.addr.sin_family);
    EXPECT_EQ(from.addr.sin_port, server.addr.sin_port);
    EXPECT_EQ(from.addr.sin_addr.s_addr, server.addr.sin_addr.s_addr);

    // An empty datagram is a datagram.
    peer.send("", client);
    EXPECT_EQ(recv_within(s, buf, sizeof buf, &from), 0);
    // Nothing further is waiting.
    EXPECT_EQ(sock_recv_from(s, buf, sizeof buf, &from), -1);
    EXPECT_EQ(sock_last_error, nullptr);
    sock_close(s);
}

TEST(Sock, ADatagramTooBigForTheBufferIsReportedNotCut)
{
    Peer peer;
    ASSERT_GE(peer.fd, 0);
    NetAddress server;
    ASSERT_EQ(sock_resolve(&server, "127.0.0.1", peer.port()), 1);
    int s = sock_open_udp();
    ASSERT_GE(s, 0);
    ASSERT_EQ(sock_send_to(s, "x", 1, &server), 1);
    sockaddr_in client{};
    ASSERT_EQ(peer.receive(&client), "x");

    peer.send(std::string(100, 'a'), client);
    peer.send("ok", client);
    char buf[16];
    NetAddress from;
    memset(&from, 0, sizeof from);
    EXPECT_EQ(recv_within(s, buf, sizeof buf, &from), -1);
    EXPECT_STREQ(sock_last_error, "WSAEMSGSIZE");
    // The next datagram comes through whole.
    EXPECT_EQ(recv_within(s, buf, sizeof buf, &from), 2);
    EXPECT_EQ(std::string(buf, 2), "ok");
    sock_close(s);
}

TEST(Sock, FailuresNameTheirError)
{
    NetAddress a;
    ASSERT_EQ(sock_resolve(&a, "127.0.0.1:9", 0), 1);
    char buf[4] = {};
    // A closed or never-opened socket.
    EXPECT_EQ(sock_send_to(-1, buf, 1, &a), -1);
    EXPECT_STREQ(sock_last_error, "WSAENOTSOCK");
    EXPECT_EQ(sock_recv_from(-1, buf, sizeof buf, &a), -1);
    EXPECT_STREQ(sock_last_error, "WSAENOTSOCK");
    // Sizes that cannot be right never reach the system.
    int s = sock_open_udp();
    ASSERT_GE(s, 0);
    EXPECT_EQ(sock_recv_from(s, buf, -1, &a), -1);
    EXPECT_STREQ(sock_last_error, "WSAEFAULT");
    EXPECT_EQ(sock_send_to(s, buf, -5, &a), -1);
    EXPECT_STREQ(sock_last_error, "WSAEFAULT");
    sock_close(s);
    sock_cleanup();
    // Opening again after the clean-up works.
    s = sock_open_udp();
    EXPECT_GE(s, 0);
    sock_close(s);
}

TEST(Sock, ErrorNamesByWinsockCode)
{
    EXPECT_EQ(sock_error_name(10004), nullptr);
    EXPECT_EQ(sock_error_name(10035), nullptr);
    EXPECT_STREQ(sock_error_name(10054), "WSAECONNRESET");
    EXPECT_STREQ(sock_error_name(10093), "WSANOTINITIALISED");
    EXPECT_STREQ(sock_error_name(10061), "Programmer too lazy error");
    EXPECT_STREQ(sock_error_name(0), "Programmer too lazy error");
    struct Case {
        int err;
        const char *name;
    };
    const Case cases[] = {
        {EAGAIN, nullptr},          {EINTR, nullptr},           {EFAULT, "WSAEFAULT"},
        {EINVAL, "WSAEINVAL"},      {EBADF, "WSAENOTSOCK"},     {EMSGSIZE, "WSAEMSGSIZE"},
        {ENETDOWN, "WSAENETDOWN"},  {ECONNREFUSED, "WSAECONNRESET"},
        {ETIMEDOUT, "WSAETIMEDOUT"}, {ENOMEM, "Programmer too lazy error"},
    };
    for (const Case &c : cases) {
        const char *name = sock_error_name(sock_winsock_code(c.err));
        if (c.name)
            EXPECT_STREQ(name, c.name) << c.err;
        else
            EXPECT_EQ(name, nullptr) << c.err;
    }
}

}  // namespace
