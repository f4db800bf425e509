// The race server's side of the network tests: a UDP socket bound to
// 127.0.0.1 that receives what the client sends and sends it the server's
// packets, built field by field as the protocol lays them out. Every wait
// is bounded (a second by default) and polls instead of sleeping a fixed
// time.
#pragma once

#include <netinet/in.h>
#include <stdint.h>

#include <string>

struct NetPeer {
    int fd = -1;
    sockaddr_in addr{};       // where the peer listens
    sockaddr_in client{};     // the sender of the last datagram received
    bool have_client = false;

    NetPeer();
    ~NetPeer();
    NetPeer(const NetPeer &) = delete;
    NetPeer &operator=(const NetPeer &) = delete;

    int port() const;
    // "127.0.0.1:port", the text the client connects to.
    std::string address() const;
    // One datagram within the timeout, or "" when none came.
    std::string receive(int timeout_ms = 1000);
    // The next datagram of the given type (others are skipped), or "".
    std::string receive_type(int type, int timeout_ms = 1000);
    // Drops whatever has arrived so far.
    void drain();
    // To the client (the last sender).
    void send(const std::string &bytes);
};

// Little-endian fields.
std::string net_u16(unsigned v);
std::string net_u32(uint32_t v);
std::string net_byte(int v);

// Server packets.
std::string net_pkt_accept(uint32_t slot, uint32_t connection, uint32_t version);
std::string net_pkt_race(uint32_t race, int32_t length_ticks, int32_t laps, uint32_t start_tick,
                         const unsigned char digest[20], const std::string &folder);
std::string net_pkt_rider(uint32_t race, uint32_t slot, const std::string &description);
std::string net_pkt_start(uint32_t race, uint32_t entry, const std::string &description);
std::string net_pkt_clock(uint32_t race, uint32_t server_tick, uint32_t echo);
// The header of a states packet announcing count records; the records
// follow with net_state_record.
std::string net_pkt_states(uint32_t race, uint32_t server_tick, uint32_t echo, uint32_t count);
std::string net_state_record(unsigned slot, unsigned ping, uint32_t tick,
                             const unsigned char record[39]);
std::string net_pkt_restart(uint32_t race);
std::string net_pkt_reliable(uint32_t sequence, int subtype, const std::string &payload);
std::string net_pkt_ack(uint32_t sequence);

// Waits (bounded) until the client's socket holds a datagram and lets the
// client drain it; false when nothing came.
bool net_pump_client(int timeout_ms = 1000);

// Reads a little-endian u32 at offset of a packet.
uint32_t net_get_u32(const std::string &packet, size_t offset);
