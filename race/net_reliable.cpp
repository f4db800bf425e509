// Reliable messages: the outgoing queue, the held list, the server's text
// commands and gate progress, and the file transfer's parts.

#include "race/net_reliable.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "core/msg.h"
#include "core/stream.h"
#include "core/util.h"
#include "race/net_client.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/standings.h"

namespace {

// Delivers messages once and in order over datagrams that may be lost, repeated or swapped.
// Outgoing messages wait in net_client.out_queue, where only the head is sent, again and again,
// until its acknowledgement removes it. Incoming ones are acknowledged, then handled if their
// number is the expected one or held in sorted order until the gap before them closes. Handled
// messages print chat, change settings or update gate counts and standings. A file transfer starts
// once the server's command sets send_ready, and feeds its parts through the same outgoing queue,
// so they keep their order.
constexpr double RESEND_SECONDS = 0.5;
constexpr double PART_SECONDS = 0.25;
// Gate and tick values from here up would turn negative when cast to int.
constexpr uint32_t TICK_LIMIT = 0x80000000u;
constexpr const char *PART_PREFIX = "sendpart -";
// Counts the prefix without its terminating zero, which is not sent.
constexpr int PART_PREFIX_BYTES = 10;
constexpr int GATE_HEADER = 14;          // [17][seq][21][race][n]
constexpr int GATE_RECORD_BYTES = 12;

NetMessageObserver observer = nullptr;

// a - b in wrap-around order: negative when a comes before b.
int32_t seq_diff(uint32_t a, uint32_t b)
{
    // The unsigned subtraction wraps, so order survives the counter's overflow: a = 2 and b =
    // 0xfffffffe give 4, and a comes after b. This holds while the two are less than 2^31 apart.
    return (int32_t)(a - b);
}

void free_list(ReliableMessage **list)
{
    while (*list) {
        ReliableMessage *next = (*list)->next;
        free(*list);
        *list = next;
    }
}

void send_ack(uint32_t sequence)
{
    uint8_t p[13];
    p[0] = 18;
    net_write_u32(p + 1, (uint32_t)net_client.server_slot);
    net_write_u32(p + 5, net_client.connection_number);
    net_write_u32(p + 9, sequence);
    net_send(p, (int)sizeof p);
}

// The text of a message from byte 6 to its end.
void payload_text(char *out, int room, const uint8_t *packet, int length)
{
    int n = length - 6;
    if (n < 0)
        n = 0;
    if (n > room - 1)
        n = room - 1;
    // The payload carries no terminator of its own to rely on, so one is added after the clamped
    // copy.
    memcpy(out, packet + 6, (size_t)n);
    out[n] = '\0';
}

void handle_message(const uint8_t *packet, int length)
{
    // Byte 0 is the packet type and bytes 1-4 the sequence number. Byte 5 is read unchecked, so
    // callers must pass at least 6 bytes. The observer sees the payload before it takes effect.
    int subtype = packet[5];
    if (observer)
        observer(subtype, packet + 6, length - 6);
    char text[NET_RECEIVE_BYTES + 1];
    switch (subtype) {
    case NET_MSG_CHAT:
        payload_text(text, (int)sizeof text, packet, length);
        msg_print("%s", text);
        break;
    case NET_MSG_GATE_PROGRESS:
        net_apply_gate_progress(packet, length);
        break;
    case NET_MSG_COMMAND:
        payload_text(text, (int)sizeof text, packet, length);
        net_server_command(text);
        break;
    default:
        break;
    }
}

// Handles held messages that have become due; drops copies of ones
// already handled.
void drain_held()
{
    while (net_client.held) {
        HeldMessage *h = net_client.held;
        int32_t d = seq_diff(h->sequence, net_client.expected_sequence);
        if (d > 0)
            break;
        // The message leaves the list before it is handled, so h belongs to this loop alone and is
        // freed once, whatever the handling does to the list.
        net_client.held = h->next;
        if (d == 0) {
            net_client.expected_sequence += 1;
            handle_message(h->packet, h->length);
        }
        free(h);
    }
}

void hold(const uint8_t *packet, int length, uint32_t sequence)
{
    // Walks to the first entry not before the new one. With 8 and 11 held, 9 stops at 11 and is
    // linked between them, which keeps the list sorted as drain_held needs.
    HeldMessage **at = &net_client.held;
    while (*at && seq_diff((*at)->sequence, sequence) < 0)
        at = &(*at)->next;
    if (*at && (*at)->sequence == sequence)
        return;   // a copy already waits; the drain would discard this one
    HeldMessage *h = (HeldMessage *)util_xmalloc(sizeof *h);
    memset(h, 0, sizeof *h);
    h->sequence = sequence;
    h->length = length < NET_MESSAGE_BYTES ? length : NET_MESSAGE_BYTES;
    memcpy(h->packet, packet, (size_t)h->length);
    h->next = *at;
    *at = h;
}

bool starts_word(const char *text, const char *word)
{
    while (*text && isspace((unsigned char)*text))
        text++;
    size_t n = strlen(word);
    // The word must end at white space or the end of the text: "senddenied now" matches,
    // "senddeniednow" does not.
    return strncmp(text, word, n) == 0 && (text[n] == '\0' || isspace((unsigned char)text[n]));
}

// "name %f": the value when the text starts with the word and a number
// follows.
bool command_value(const char *text, const char *word, float *out)
{
    size_t n = strlen(word);
    if (strncmp(text, word, n) != 0)
        return false;
    float v;
    // Infinities and NaN are refused and leave out untouched, so they never reach the off-course
    // settings.
    if (sscanf(text + n, "%f", &v) != 1 || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

}  // namespace

void net_set_message_observer(NetMessageObserver o)
{
    observer = o;
}

int net_queue_reliable(int subtype, const void *payload, int length)
{
    if (net_client.socket < 0) {
        msg_print("Not connected to server\n");
        return 0;
    }
    if (length < 0 || !payload)
        length = 0;
    // A longer payload is cut without notice; callers have to split their data themselves.
    if (length > NET_RELIABLE_PAYLOAD)
        length = NET_RELIABLE_PAYLOAD;
    ReliableMessage *m = (ReliableMessage *)util_xmalloc(sizeof *m);
    memset(m, 0, sizeof *m);
    // The number is taken when queueing, and the message is appended at the tail, so queue order
    // and sequence order agree.
    m->sequence = net_client.out_sequence++;
    m->next_send_time = 0;
    m->packet[0] = 17;
    // Bytes 1-8 (slot and connection) are written at each send.
    net_write_u32(m->packet + 9, m->sequence);
    m->packet[13] = (uint8_t)subtype;
    if (length > 0)
        memcpy(m->packet + NET_RELIABLE_HEADER, payload, (size_t)length);
    m->length = NET_RELIABLE_HEADER + length;
    ReliableMessage **at = &net_client.out_queue;
    while (*at)
        at = &(*at)->next;
    *at = m;
    return 1;
}

int net_queue_chat(const char *text)
{
    return net_queue_reliable(NET_MSG_CHAT, text, text ? (int)strlen(text) : 0);
}

void net_send_reliable_head(void)
{
    ReliableMessage *m = net_client.out_queue;
    double now = net_now();
    // A new message has time 0 and is due at the next call. After a send it waits RESEND_SECONDS,
    // then goes out again unless net_receive_ack has removed it.
    if (!m || !(m->next_send_time < now))
        return;
    m->next_send_time = now + RESEND_SECONDS;
    // The slot and connection of now: a message queued before the server
    // gave them must not go out with the old ones forever.
    net_write_u32(m->packet + 1, (uint32_t)net_client.server_slot);
    net_write_u32(m->packet + 5, net_client.connection_number);
    net_send(m->packet, m->length);
}

void net_pump_file_parts(void)
{
    double now = net_now();
    if (!net_client.send_ready || !net_client.transfer_file || now < net_client.next_part_time)
        return;
    net_client.next_part_time = now + PART_SECONDS;
    // The prefix and a full part together must fit NET_RELIABLE_PAYLOAD, or net_queue_reliable
    // would cut the file data.
    uint8_t part[PART_PREFIX_BYTES + NET_FILE_PART_BYTES];
    memcpy(part, PART_PREFIX, PART_PREFIX_BYTES);
    size_t n = fs_read(net_client.transfer_file, part + PART_PREFIX_BYTES, NET_FILE_PART_BYTES);
    if (n > 0) {
        net_queue_reliable(NET_MSG_COMMAND, part, PART_PREFIX_BYTES + (int)n);
        return;
    }
    // A read that yields nothing ends the transfer. The name command is queued behind the parts,
    // so the server handles it after the last of them.
    fs_close(net_client.transfer_file);
    net_client.transfer_file = nullptr;
    if (net_client.transfer_name_text) {
        net_queue_reliable(NET_MSG_COMMAND, net_client.transfer_name_text,
                           (int)strlen(net_client.transfer_name_text));
        free(net_client.transfer_name_text);
        net_client.transfer_name_text = nullptr;
    }
}

void net_receive_reliable(const uint8_t *packet, int length)
{
    uint32_t s = net_read_u32(packet + 1);
    int32_t d = seq_diff(s, net_client.expected_sequence);
    if (d >= NET_HOLD_WINDOW)
        return;   // far ahead: neither held nor acknowledged
    // Copies of handled messages are acknowledged too: the earlier acknowledgement may have been
    // lost, and the sender would go on repeating.
    send_ack(s);
    if (d < 0)
        return;   // already handled
    if (d > 0) {
        hold(packet, length, s);
        return;
    }
    // Example: 7 is expected while 8 and 9 are held. When 7 arrives it is handled, then drain_held
    // handles 8 and 9 and leaves 10 expected.
    net_client.expected_sequence += 1;
    handle_message(packet, length);
    drain_held();
}

void net_receive_ack(const uint8_t *packet, int length)
{
    uint32_t s = net_read_u32(packet + 1);
    ReliableMessage *head = net_client.out_queue;
    // Only the head is in flight, so a late or repeated acknowledgement of an earlier message
    // matches nothing. Removing the head lets the next message go out.
    if (!head || head->sequence != s)
        return;
    net_client.out_queue = head->next;
    free(head);
}

void net_server_command(const char *text)
{
    if (!text)
        return;
    float v;
    if (strcmp(text, "no_arcade") == 0) {
        net_client.no_arcade = 1;
        bike_settings.no_arcade = 1;
        if (bike_settings.arcade)
            msg_print("Arcade physics disabled\n");
        // The setting alone does not reach bikes that already exist, so each local bike in the
        // race is switched as well.
        for (int s = 0; s < RACE_SLOTS; s++)
            if (race_bikes[s] && slot_kinds[s] == SLOT_LOCAL)
                phys_bike_set_arcade(race_bikes[s], 0);
    } else if (command_value(text, "off_course_bias", &v)) {
        off_course_bias = v;
    } else if (command_value(text, "off_course_scale", &v)) {
        off_course_scale = v;
    } else if (strcmp(text, "sendready") == 0) {
        net_client.send_ready = 1;
    } else if (starts_word(text, "senddenied")) {
        msg_print("Send file denied\n");
        net_client.send_ready = 0;
        // Closes the file and drops its name, but parts already in the outgoing queue stay there.
        net_transfer_end();
    }
}

void net_apply_gate_progress(const uint8_t *packet, int length)
{
    if (length < GATE_HEADER || net_read_u32(packet + 6) != net_client.race_id)
        return;
    uint32_t n = net_read_u32(packet + 10);
    // The announced count is limited to the whole records present: 38 bytes hold (38 - 14) / 12 =
    // 2. The length test above keeps this subtraction from going below zero.
    uint32_t room = (uint32_t)(length - GATE_HEADER) / GATE_RECORD_BYTES;
    if (n > room)
        n = room;
    const uint8_t *r = packet + GATE_HEADER;
    for (uint32_t i = 0; i < n; i++, r += GATE_RECORD_BYTES) {
        uint32_t slot = net_read_u32(r), gate = net_read_u32(r + 4), tick = net_read_u32(r + 8);
        // The server's records never overwrite the gate count of the client's own slot.
        if (slot >= RACE_SLOTS || (int)slot == net_client.server_slot)
            continue;
        BikeObject *bike = race_bikes[slot];
        if (!bike || gate >= TICK_LIMIT || tick >= TICK_LIMIT)
            continue;
        // The tick store refuses an index beyond the race's passages; the
        // count follows only a stored passage.
        if (race_bike_set_gate_tick(bike, (int)gate, (int)tick))
            race_bike_set_gate_count(bike, (int)gate + 1);
    }
    race_update_standings();
}

void net_transfer_begin(Stream *file, const char *name)
{
    // Ends a running transfer first, which closes its stream, so file must not be that same
    // stream. From here the transfer owns file and closes it; the name is copied.
    net_transfer_end();
    net_client.transfer_file = file;
    const char *n = name ? name : "";
    size_t size = strlen("namefile ") + strlen(n) + 1;
    net_client.transfer_name_text = (char *)util_xmalloc(size);
    snprintf(net_client.transfer_name_text, size, "namefile %s", n);
    net_client.next_part_time = 0;
}

void net_transfer_end(void)
{
    if (net_client.transfer_file)
        fs_close(net_client.transfer_file);
    net_client.transfer_file = nullptr;
    // Clearing both pointers makes a second call harmless, and free accepts null when no transfer
    // ran.
    free(net_client.transfer_name_text);
    net_client.transfer_name_text = nullptr;
}

void net_reliable_reset(void)
{
    // Lists and counters are reset together: a message left over with an old number would not fit
    // a sequence restarted at 0. A running file transfer is not touched here.
    free_list(&net_client.out_queue);
    free_list(&net_client.held);
    net_client.out_sequence = 0;
    net_client.expected_sequence = 0;
}
