// UDP sockets for the network client: IPv4 only, non-blocking, never
// bound (the system picks the local port at the first send). Every call
// returns at once except the host-name lookup in sock_resolve. Failures
// return -1 (0 for sock_resolve) and leave the name of the error in
// sock_last_error; -1 with sock_last_error null means "nothing now, try
// again later". Main thread only.
#pragma once

#include <netinet/in.h>

// A peer's address. length is 16, the size of the socket address that
// follows (a receive sets it again); the network client compares the
// fields one by one to recognise the server.
struct NetAddress {
    int length;
    struct sockaddr_in addr;  // AF_INET, port and address in network order, 8 zero bytes
    unsigned char spare[16];  // zero
};

// Name of the last failure, or null.
extern const char *sock_last_error;

// Fills the address from "host" or "host:port", else default_port. The
// part after the last ':' is the port when it is a decimal number 1..65535
// (digits only); anything else there is no port and gives 0 without a
// lookup (sock_bad_port names it). Nothing after the ':' leaves the whole
// text as the host, which fails. The host is a dotted IPv4 address or a
// name that the system resolves (blocking). 1/0.
int sock_resolve(NetAddress *address, const char *text, int default_port);
// The text after the last ':' of "host:port" when it is there but is no
// port (0, above 65535, not digits), for the caller's message; else null.
const char *sock_bad_port(const char *text);

// A new non-blocking, unbound IPv4 datagram socket, or -1.
int sock_open_udp(void);
// Bytes sent, or -1.
int sock_send_to(int socket, const void *bytes, int count, const NetAddress *address);
// Bytes received (the sender goes into address), or -1. A datagram larger
// than the buffer is dropped with "WSAEMSGSIZE".
int sock_recv_from(int socket, void *buffer, int size, NetAddress *address);
void sock_close(int socket);
// End of shut-down: forgets that the socket layer was started.
void sock_cleanup(void);

// The name reported for a Winsock error code (null for the codes that mean
// "try again"), and the Winsock code that stands for a system errno value.
const char *sock_error_name(int winsock_code);
int sock_winsock_code(int errno_value);
