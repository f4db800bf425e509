// Reliable messages over the network client's UDP packets: chat, gate
// progress, rider descriptions, text commands and the file transfer. Each
// carries a sequence number; the receiver acknowledges every copy and the
// sender resends its queue's head every 0.5 s until it is acknowledged
// (only the head is in flight). Incoming messages that arrive ahead of
// order wait in the held list, within NET_HOLD_WINDOW of the expected
// number; sequence numbers compare in 32-bit wrap-around order.
//
// Outgoing packet: [17][u32 server slot][u32 connection number][u32 seq]
// [u8 subtype][payload]; the slot and connection number are written when
// the packet is sent. Server packets: [17][u32 seq][u8 subtype][payload]
// and the acknowledgment [18][u32 seq]; ours [18][slot][connection][seq].
#pragma once

#include <stdint.h>

struct Stream;

enum {
    NET_RELIABLE_HEADER = 14,
    NET_RELIABLE_PAYLOAD = 466,
    NET_HOLD_WINDOW = 256,           // ahead of the expected number
    NET_FILE_PART_BYTES = 256,
};

enum {
    NET_MSG_RIDER_INFO = 3,
    NET_MSG_CHAT = 19,
    NET_MSG_GATE_PROGRESS = 21,
    NET_MSG_COMMAND = 24,
};

// Appends a message (payload cut to NET_RELIABLE_PAYLOAD bytes); "Not
// connected to server" and 0 while the socket is closed.
int net_queue_reliable(int subtype, const void *payload, int length);
// Chat text (subtype 19).
int net_queue_chat(const char *text);
// Sends the queue's head when its time has come (each tick).
void net_send_reliable_head(void);
// The file transfer's pump (each tick): while the server is ready, one
// part of up to 256 bytes every 0.25 s, then the name message.
void net_pump_file_parts(void);

// The received packets 17 and 18 (length already checked to be at least
// 6 and 5).
void net_receive_reliable(const uint8_t *packet, int length);
void net_receive_ack(const uint8_t *packet, int length);

// A text command from the server (subtype 24).
void net_server_command(const char *text);
// Other riders' gate progress (a whole subtype-21 packet from the server).
void net_apply_gate_progress(const uint8_t *packet, int length);

// The console's file transfer: the open file (read from "@outgoing/"),
// whose name goes out as "namefile " + name after its last part. The
// client owns the file from here on (a previous one is closed).
void net_transfer_begin(Stream *file, const char *name);
// Closes the transfer file and forgets its name.
void net_transfer_end(void);

// Frees both lists (the disconnect).
void net_reliable_reset(void);

// How the handlers report what they did (tests): the subtype and text of
// each message handled, in order. Null: nothing reported.
typedef void (*NetMessageObserver)(int subtype, const uint8_t *payload, int length);
void net_set_message_observer(NetMessageObserver observer);
