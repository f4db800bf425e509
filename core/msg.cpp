// Message output and the message ring.

#include "core/msg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

// Formats each message into a temporary string, sends the whole text to the log, then keeps a copy
// of at most 127 characters in a circular buffer. Each message also raises the shown-line count
// while it is below message_lines and restarts a two-second expiry measured on clock_seconds.
MessageRing message_ring;
double clock_seconds;
int message_lines = 5;

int msg_print(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its argument list, so it gets a copy and args stays fresh for the
    // real formatting.
    va_copy(copy, args);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0)
        vsnprintf(text.data(), (size_t)n + 1, format, args);
    va_end(args);

    const char *reset = text.find('\033') != std::string::npos ? "\033[0m" : "";
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        qwil_log("%s%s\n", text.c_str(), reset);
        text.push_back('\n');
    } else {
        qwil_log("%s%s\n", text.c_str(), reset);
    }

    char *line = message_ring.msg_ring[message_ring.msg_ring_next];
    snprintf(line, MSG_LINE_CHARS, "%s", text.c_str());
    message_ring.msg_ring_next = (message_ring.msg_ring_next + 1) % MSG_RING_LINES;
    if (message_ring.msg_shown_lines < message_lines)
        message_ring.msg_shown_lines++;
    message_ring.msg_expiry_time = clock_seconds + 2.0;
    return message_ring.msg_shown_lines;
}

void msg_clear(void)
{
    memset(&message_ring, 0, sizeof message_ring);
}
