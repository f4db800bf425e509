// The program's entry point.

#include "frontend/game.h"

int main(int argc, char **argv)
{
    return game_main(argc, argv);
}
