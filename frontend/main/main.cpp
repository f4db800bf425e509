// The program's entry point.

#include <cstdio>

#include "core/files.h"
#include "core/msg.h"
#include "core/util.h"
#include "platform/qwil_base.h"

int main(int argc, char **argv)
{
    if (!fs_startup()) {
        qwil_message_box("Problem starting Kestrow", "Can't find game data\n");
        return 0;
    }
    msg_clear();
    msg_print("Kestrow: the game data is in place; the game itself does not run yet.");
    printf("Kestrow: the game data is in place; the game itself does not run yet.\n");
    qwil_log_close();
    return 0;
}
