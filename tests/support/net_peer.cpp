// The test peer of the network tests.

#include "support/net_peer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "race/net_client.h"

// Port 0 lets the system pick a free port, so test programs running together do not collide;
// getsockname then puts the chosen one into addr. If the bind fails, port() gives 0.
NetPeer::NetPeer()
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

NetPeer::~NetPeer()
{
    if (fd >= 0)
        close(fd);
}

int NetPeer::port() const
{
    return ntohs(addr.sin_port);
}

std::string NetPeer::address() const
{
    return "127.0.0.1:" + std::to_string(port());
}

// An empty datagram gives "" just as a timeout does, and one longer than 2048 bytes is cut to that
// length.
std::string NetPeer::receive(int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1)
        return "";
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, (sockaddr *)&from, &len);
    if (n <= 0)
        return "";
    // Each datagram received redirects send() to its sender.
    client = from;
    have_client = true;
    return std::string(buf, (size_t)n);
}

// The timeout applies to each wait anew, and at most 64 datagrams are looked at. Those of other
// types are lost to later calls.
std::string NetPeer::receive_type(int type, int timeout_ms)
{
    for (int i = 0; i < 64; i++) {
        std::string d = receive(timeout_ms);
        if (d.empty())
            return "";
        if ((unsigned char)d[0] == type)
            return d;
    }
    return "";
}

// A timeout of 0 takes only what is already queued; client still follows the last sender.
void NetPeer::drain()
{
    while (!receive(0).empty()) {
    }
}

// Does nothing until a first datagram has shown where the client is.
void NetPeer::send(const std::string &bytes)
{
    if (have_client)
        sendto(fd, bytes.data(), bytes.size(), 0, (const sockaddr *)&client, sizeof client);
}

// Low byte first: 0x1234 becomes 34 12.
std::string net_u16(unsigned v)
{
    std::string s(2, '\0');
    s[0] = (char)(v & 0xff);
    s[1] = (char)(v >> 8 & 0xff);
    return s;
}

std::string net_u32(uint32_t v)
{
    std::string s(4, '\0');
    for (int k = 0; k < 4; k++)
        s[(size_t)k] = (char)(v >> (8 * k) & 0xff);
    return s;
}

std::string net_byte(int v)
{
    return std::string(1, (char)(v & 0xff));
}

std::string net_pkt_accept(uint32_t slot, uint32_t connection, uint32_t version)
{
    return net_byte(2) + net_u32(slot) + net_u32(connection) + net_u32(version);
}

// The fixed part is 1 + 4 * 4 + 20 = 37 bytes, and folder runs from there to the end with no
// length or terminator. The digest is copied by count since it may hold zero bytes. A negative
// length or lap count keeps its bit pattern, so -1 is sent as ff ff ff ff.
std::string net_pkt_race(uint32_t race, int32_t length_ticks, int32_t laps, uint32_t start_tick,
                         const unsigned char digest[20], const std::string &folder)
{
    return net_byte(4) + net_u32(race) + net_u32((uint32_t)length_ticks) + net_u32((uint32_t)laps) +
           net_u32(start_tick) + std::string((const char *)digest, 20) + folder;
}

std::string net_pkt_rider(uint32_t race, uint32_t slot, const std::string &description)
{
    return net_byte(6) + net_u32(race) + net_u32(slot) + description;
}

std::string net_pkt_start(uint32_t race, uint32_t entry, const std::string &description)
{
    return net_byte(8) + net_u32(race) + net_u32(entry) + description;
}

std::string net_pkt_clock(uint32_t race, uint32_t server_tick, uint32_t echo)
{
    return net_byte(10) + net_u32(race) + net_u32(server_tick) + net_u32(echo);
}

// The header is 17 bytes long; count is written as given, so the caller must append that many
// records.
std::string net_pkt_states(uint32_t race, uint32_t server_tick, uint32_t echo, uint32_t count)
{
    return net_byte(11) + net_u32(race) + net_u32(server_tick) + net_u32(echo) + net_u32(count);
}

// A record is 2 + 2 + 4 + 39 = 47 bytes without a type byte, so the second one in a packet starts
// at 17 + 47 = 64.
std::string net_state_record(unsigned slot, unsigned ping, uint32_t tick,
                             const unsigned char record[39])
{
    return net_u16(slot) + net_u16(ping) + net_u32(tick) + std::string((const char *)record, 39);
}

std::string net_pkt_restart(uint32_t race)
{
    return net_byte(14) + net_u32(race);
}

// The subtype sits at offset 5 and the payload starts at 6.
std::string net_pkt_reliable(uint32_t sequence, int subtype, const std::string &payload)
{
    return net_byte(17) + net_u32(sequence) + net_byte(subtype) + payload;
}

std::string net_pkt_ack(uint32_t sequence)
{
    return net_byte(18) + net_u32(sequence);
}

// Returns at once without waiting when the client has no open socket.
bool net_pump_client(int timeout_ms)
{
    if (net_client.socket < 0)
        return false;
    pollfd p{net_client.socket, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1)
        return false;
    net_receive();
    return true;
}

// A packet too short gives 0xffffffff, which a real field could also hold. Offset 1 is the first
// field after the type byte.
uint32_t net_get_u32(const std::string &packet, size_t offset)
{
    if (packet.size() < offset + 4)
        return 0xffffffffu;
    uint32_t v = 0;
    // From the highest byte down: 78 56 34 12 gives 0x12345678.
    for (int k = 3; k >= 0; k--)
        v = v << 8 | (unsigned char)packet[offset + (size_t)k];
    return v;
}
