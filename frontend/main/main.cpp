// The program's entry point.

#include <cstdio>

#include "core/msg.h"
#include "core/util.h"
#include "platform/qwil_base.h"

int main(int argc, char **argv)
{
    msg_clear();
    msg_print("Kestrow: the foundation services are built; the game itself does not run yet.");
    printf("Kestrow: the foundation services are built; the game itself does not run yet.\n");
    qwil_log_close();
    return 0;
}
